// Password authentication by the OpenStack Identity v3 password method.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"
#include "platform/http/client.h"

namespace zeb::pkg::token {

// The token URL for an identity endpoint: the query and fragment are dropped, the path is cut
// before its first version element ("v" and digits or dots, optionally "/"), and "v3/auth/tokens"
// follows.
platform::base::Result<std::string> PasswordTokenURL(const std::string& endpoint);

// Logs in with the domain name, the user name (the domain name when none is given) and the
// password, scoped to the project by ID when one is given, else by name within the domain; asks
// IAM for a new token on every call.
class PasswordTokenSource : public TokenSource {
 public:
  // `transport` must outlive the source.
  PasswordTokenSource(Options opts, platform::http::Transport& transport)
      : opts_(std::move(opts)), transport_(transport) {}

  platform::base::Result<Token> GetToken() override;

 private:
  Options opts_;
  platform::http::Transport& transport_;
};

}  // namespace zeb::pkg::token
