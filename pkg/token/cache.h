// The on-disk token cache: one token.json per identity under the cache root.
#pragma once

#include <memory>
#include <string>

#include "pkg/token/token.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// Wraps `remote` so that a token is served from <cacheDir>/<identity>/token.json for 30 minutes
// after it was stored. `cacheDir` must exist already.
std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir);
// The same with another clock, which must outlive the getter.
std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir,
                                                  const platform::timeutil::Clock& clock);

}  // namespace zeb::pkg::token
