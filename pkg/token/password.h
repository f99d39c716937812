// Password authentication by the OpenStack Identity v3 password method.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/token/token.h"
#include "platform/http/client.h"

namespace zeb::pkg::token {

// The identity client's authentication options that the generator fills; all others stay empty.
struct PasswordAuthOptions {
  std::string IdentityEndpoint;
  std::string Username;
  std::string Password;
  std::string DomainName;
  std::string ProjectID;
  std::string ProjectName;
};

// What the password getter needs of an Identity v3 client: where it sends, how, and as whom.
struct identityClient {
  std::string identityBase;  // the identity base URL, ending in "/"
  std::string userAgent;
  platform::http::Transport* transport = nullptr;
  std::optional<platform::http::TransportOptions> transportOptions;  // none: not installed yet
};

// Makes an identity client for an endpoint: the query and fragment are dropped and the path is
// cut before its first version element ("v" and digits or dots, optionally "/").
platform::base::Result<identityClient> newIdentityClient(const std::string& endpoint,
                                                         platform::http::Transport& transport);

// Installs the password path's transport settings unless the client already has its own.
void patchTLSConfig(identityClient& client, bool skipTLSVerify);

class passwordTokenImp : public RemoteTokenGetter {
 public:
  passwordTokenImp(PasswordAuthOptions opts, bool skipTLSVerify,
                   platform::http::Transport& transport)
      : opts_(std::move(opts)), skipTLSVerify_(skipTLSVerify), transport_(&transport) {}

  std::string CredentialID() const override;
  platform::base::Result<TokenPtr> GetToken() override;
  std::string UserID() const override;

 private:
  PasswordAuthOptions opts_;
  bool skipTLSVerify_;
  platform::http::Transport* transport_;
};

std::unique_ptr<RemoteTokenGetter> NewPasswordTokenGetter(PasswordAuthOptions opts,
                                                          bool skipTLSVerify);

}  // namespace zeb::pkg::token
