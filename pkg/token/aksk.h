// Access-key authentication: a token request signed with the access-key pair.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/signer/signature.h"
#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/http/client.h"
#include "platform/http/request.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// The getter on the system clock and the process's HTTP transport. It cannot fail.
std::unique_ptr<RemoteTokenGetter> NewAKSKTokenGetter(
    const std::string& endpoint, const std::string& accessKeyID, const std::string& secretAccessKey,
    const std::string& projectName, const std::string& projectID, bool skipTLSVerify);

// Posts the signed token request to Endpoint + "/v3/auth/tokens" and takes the token from the
// "X-Subject-Token" response header. Each GetToken sends one request; nothing is kept between
// calls except the signer, whose sign time is the moment of construction.
class akskTokenImp : public RemoteTokenGetter {
 public:
  // `clock` and `transport` must outlive the getter. The clock is read here, for the sign time,
  // and once per GetToken, for the fallback expiry.
  akskTokenImp(const platform::timeutil::Clock& clock, platform::http::Transport& transport,
               std::string endpoint, std::string accessKeyID, std::string secretAccessKey,
               std::string projectName, std::string projectID, bool skipTLSVerify);

  // "<access key ID>_<secret access key>": salt of the cache's version hash; never logged.
  std::string CredentialID() const override;
  platform::base::Result<TokenPtr> GetToken() override;
  // "<access key ID>_<project name>", or the project ID when the name is empty.
  std::string UserID() const override;

 private:
  platform::base::Result<TokenPtr> getTokenFromIam();

  std::unique_ptr<pkg::token::signer::Signer> signer;
  std::string Endpoint;
  std::string AccessKeyID;
  std::string AccessSecret;
  std::string ProjectName;
  std::string ProjectID;
  bool skipTLSVerify;

  const platform::timeutil::Clock& clock_;
  platform::http::Transport& transport_;
};

// A request with "Content-Type: application/json", and "X-Auth-Token" when `token` is not empty.
platform::base::Result<platform::http::Request> buildRequest(
    const std::string& method, const std::string& url, std::unique_ptr<platform::http::Body> body,
    const std::string& token);

// What sendRequest gives back: on failure no headers, no body, status 500 and the error.
struct httpResponse {
  platform::http::Header header;
  std::string body;
  int statusCode = 0;
  platform::base::Status err;
};

// The HTTP client of the access-key path: no proxy, a new connection per request.
class httpClient {
 public:
  httpClient(platform::http::Transport& transport, platform::http::TransportOptions client)
      : transport_(transport), client(client) {}

  httpResponse sendRequest(platform::http::Request& req);

 private:
  platform::http::Transport& transport_;
  platform::http::TransportOptions client;
};

httpClient newHttpClient(platform::http::Transport& transport, bool skipTLSVerify);

}  // namespace zeb::pkg::token
