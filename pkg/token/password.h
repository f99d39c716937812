// Password authentication by the OpenStack Identity v3 password method.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"
#include "platform/http/client.h"

namespace zeb::pkg::token {

// The identity client's authentication options that the generator fills; all others stay empty.
struct PasswordAuthOptions {
  std::string identity_endpoint;
  std::string username;
  std::string password;
  std::string domain_name;
  std::string project_id;
  std::string project_name;
};

// The token URL for an identity endpoint: the query and fragment are dropped, the path is cut
// before its first version element ("v" and digits or dots, optionally "/"), and "v3/auth/tokens"
// follows.
platform::base::Result<std::string> PasswordTokenURL(const std::string& endpoint);

// Asks IAM for a new token on every call.
class PasswordTokenGetter : public TokenSource {
 public:
  // `transport` must outlive the getter.
  PasswordTokenGetter(PasswordAuthOptions opts, bool skip_tls_verify,
                      platform::http::Transport& transport)
      : opts_(std::move(opts)), skip_tls_verify_(skip_tls_verify), transport_(transport) {}

  platform::base::Result<Token> GetToken() override;

 private:
  PasswordAuthOptions opts_;
  bool skip_tls_verify_;
  platform::http::Transport& transport_;
};

}  // namespace zeb::pkg::token
