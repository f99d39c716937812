// Password authentication by the OpenStack Identity v3 password method.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"

namespace token {

// The identity client's authentication options that the generator fills; all others stay empty.
struct PasswordAuthOptions {
  std::string IdentityEndpoint;
  std::string Username;
  std::string Password;
  std::string DomainName;
  std::string ProjectID;
  std::string ProjectName;
};

std::unique_ptr<RemoteTokenGetter> NewPasswordTokenGetter(PasswordAuthOptions opts,
                                                          bool skipTLSVerify);

}  // namespace token
