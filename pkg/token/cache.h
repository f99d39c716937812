// The on-disk token cache: one token.json per identity under the cache root.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"

namespace token {

std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir);

}  // namespace token
