// The on-disk token cache: one token.json per identity under the cache root.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/token/failure.h"
#include "pkg/token/token.h"
#include "platform/os/file.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// The longest a fetch may take: how long a run waits for another run's fetch of the same identity
// before it fetches on its own.
inline constexpr std::chrono::milliseconds kLongestFetch = std::chrono::seconds(120);

// Serves a token from <cache_dir>/<identity>/token.json for 30 minutes after it was stored, and
// not past the token's own known expiry; otherwise fetches from `remote` and stores the result.
// Runs of one identity fetch one at a time (a kernel lock on token.lock beside token.json), and a
// run that waited takes what the other stored. A cache or identity directory that another user
// owns or that others may write is not used. `cache_dir` must exist already.
class CachedTokenSource : public TokenSource {
 public:
  // `clock` and `fs` must outlive the source. `caller` tells the runs of one command apart
  // from others (see FailureMemory).
  CachedTokenSource(std::unique_ptr<TokenSource> remote, Identity identity, std::string cache_dir,
                    const platform::timeutil::Clock& clock = platform::timeutil::SystemClock(),
                    std::chrono::milliseconds lock_wait = kLongestFetch,
                    const platform::os::FileSystem& fs = platform::os::RealFileSystem(),
                    CallerFunc caller = ThisRunsCaller);
  ~CachedTokenSource() override;

  // Makes the cache root when it is missing and checks it, once for the run: a root that cannot
  // be made is an error ("create cache dir failed: ..."); one that others control leaves the
  // cache unused (GetToken warns). GetToken checks the root itself when this was not called.
  platform::base::Status PrepareRoot();

  platform::base::Result<Token> GetToken() override;

 private:
  // The stored token when there is a usable one.
  platform::base::Result<std::optional<Token>> Lookup(const std::string& token_file,
                                                      bool quiet) const;
  // Stores a fresh token; every failure here is only logged.
  void StoreToken(const std::string& identity_dir, const std::string& token_file,
                  const Token& fresh) const;

  std::unique_ptr<TokenSource> remote_;
  Identity identity_;
  std::string cache_dir_;
  const platform::timeutil::Clock& clock_;
  std::chrono::milliseconds lock_wait_;
  const platform::os::FileSystem& fs_;
  CallerFunc caller_;
  std::optional<bool> root_private_;  // the root's check, once made
};

// The cache root under a home directory: <home>/.zeb/cache.
std::string CacheRoot(const std::string& home);

struct RemovedTokens {
  std::vector<std::string> removed;             // the directories removed
  std::vector<platform::base::Error> failures;  // one for each directory that stayed
};

// Removes the cache directory of the identity `user_id` (Identity::user_id), or of every identity
// when it is nothing, with everything kept there for the identity; a directory that cannot be
// removed does not keep the others. A cache root that is not this user's alone is left alone, as
// the cache leaves it, and one that cannot be listed: errors.
platform::base::Result<RemovedTokens> RemoveCachedTokens(
    const std::string& cache_root, const std::optional<std::string>& user_id,
    const platform::os::FileSystem& fs = platform::os::RealFileSystem());

}  // namespace zeb::pkg::token
