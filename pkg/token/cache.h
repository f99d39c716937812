// The on-disk token cache: one token.json per identity under the cache root.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/token/failure.h"
#include "pkg/token/token.h"
#include "platform/http/client.h"
#include "platform/os/file.h"
#include "platform/os/file_lock.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

struct VersionedToken;

// How long a fetch may take: the exchange with IAM, whose bound the transport holds, and what a
// run does around it (loading the HTTP library, reading the trust store, the cache's files).
struct FetchBounds {
  std::chrono::milliseconds exchange{platform::http::TransportOptions::kDefaultTotalTimeoutMs};
  std::chrono::milliseconds margin = std::chrono::seconds(5);
};

// When a stored token that is still fresh is fetched anew.
enum class Renewal {
  kNever,  // a run by hand: the stored token serves
  // The client's plugin run. The client runs its plugin again in the same process after the API
  // server refused the credential (kubectl after a 401), so a client process given the same
  // stored token twice had it refused (revoked, the password changed): that run fetches a new
  // token and replaces the stored one, at most once per kRenewalIntervalSeconds and identity.
  kWhenRefused,
  kAlways,  // asked for (--refresh)
};

// What a fetch needs, made only for one: the source that asks IAM, and, when the secret is read
// only then (from a secret store, which a hit leaves alone), the identity with the secret's salt,
// which the rejection guard goes by; without it the cache's own identity is the one sent.
struct Fetcher {
  std::unique_ptr<TokenSource> source;
  std::optional<Identity> identity;
};
using FetcherFunc = std::function<platform::base::Result<Fetcher>()>;

// However many clients a server refuses, a token is renewed at most this often per identity: an
// API server that refuses every token must not make each client command a request to IAM.
inline constexpr int64_t kRenewalIntervalSeconds = 60;

// Serves a token from <cache_dir>/<identity>/token.json for 30 minutes after it was stored, while
// at least a minute of the token's own known validity remains; otherwise fetches from `remote`
// and stores the result. Runs of one identity fetch one at a time (a kernel lock on token.lock
// beside token.json), and a run that waited takes what the other stored or the failure it met,
// so that no run takes longer than one fetch. A cache or identity directory that another user
// owns or that others may write is not used. `cache_dir` must exist already.
class CachedTokenSource : public TokenSource {
 public:
  // `clock` and `fs` must outlive the source. `caller` tells the runs of one command apart
  // from others (see FailureMemory).
  CachedTokenSource(std::unique_ptr<TokenSource> remote, Identity identity, std::string cache_dir,
                    const platform::timeutil::Clock& clock = platform::timeutil::SystemClock(),
                    FetchBounds bounds = {},
                    const platform::os::FileSystem& fs = platform::os::RealFileSystem(),
                    CallerFunc caller = ThisRunsCaller);
  ~CachedTokenSource() override;

  // Makes the cache root when it is missing and checks it, once for the run: a root that cannot
  // be made is an error ("create cache dir failed: ..."); one that others control leaves the
  // cache unused (GetToken warns). GetToken checks the root itself when this was not called.
  platform::base::Status PrepareRoot();

  // Kept until then: kNever.
  void SetRenewal(Renewal renewal) { renewal_ = renewal; }
  // Makes the remote source when a token must be fetched, for a source made without one (a hit
  // makes none).
  void SetLateFetcher(FetcherFunc fetcher) { late_fetcher_ = std::move(fetcher); }

  platform::base::Result<Token> GetToken() override;

 private:
  // A run's turn at the identity's lock, from the moment it began waiting; without the lock when
  // it could not be made. `late`: the error to give instead of a fetch of its own, which would
  // end past the bound of one fetch (another run held the lock too long).
  struct Turn {
    platform::timeutil::Instant started;
    platform::os::FileLock lock;
    std::optional<platform::base::Error> late;
  };

  // Whether the cache and identity directories may be used; `*dir_exists` tells whether the
  // identity's is there yet.
  bool Usable(bool* dir_exists);
  // The stored record when there is a usable one, or the error of a token file that cannot be
  // read; nothing when there is none to serve.
  std::optional<platform::base::Result<VersionedToken>> Hit(bool quiet) const;
  // Waits for the identity's lock, making its directory first when it is missing.
  Turn Wait(bool dir_exists) const;
  // The remote source, made now by the late fetcher when there is one; `*identity` becomes the
  // identity whose secret it sends.
  platform::base::Status MakeRemote(Identity* identity);
  // Asks the remote source, remembers its failure or stores its token (and notes that `caller`
  // got it).
  platform::base::Result<Token> Fetch(const FailureMemory& failures,
                                      const std::string& caller) const;
  // Stores a fresh token and gives its version hash; every failure here is only logged (and
  // gives nothing).
  std::string StoreToken(const Token& fresh) const;

  // Notes that `caller` (when known) is given the stored token of `version_hash`. True when the
  // note said so already: the client process came back with the token it was given.
  bool NoteGiven(const std::string& caller, const std::string& version_hash) const;
  // Under the lock: whether the token that `caller` was refused may be renewed now, noting the
  // renewal if so.
  bool ClaimRenewal(const std::string& caller) const;

  std::unique_ptr<TokenSource> remote_;
  Identity identity_;
  std::string cache_dir_;
  std::string identity_dir_;
  std::string token_file_;
  std::string given_file_;
  const platform::timeutil::Clock& clock_;
  FetchBounds bounds_;
  const platform::os::FileSystem& fs_;
  CallerFunc caller_;
  std::optional<bool> root_private_;  // the root's check, once made
  Renewal renewal_ = Renewal::kNever;
  FetcherFunc late_fetcher_;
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
