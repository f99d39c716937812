// Access-key authentication: a token request signed with the access-key pair.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"

namespace token {

std::unique_ptr<RemoteTokenGetter> NewAKSKTokenGetter(const std::string& endpoint,
                                                      const std::string& accessKeyID,
                                                      const std::string& secretAccessKey,
                                                      const std::string& projectName,
                                                      const std::string& projectID,
                                                      bool skipTLSVerify);

}  // namespace token
