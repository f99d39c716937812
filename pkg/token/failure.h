// What the token cache remembers of a failed fetch, beside token.json: a rejection of the
// credentials, so that a secret IAM refused is not sent again for a while (each refusal counts
// towards a lockout of the account), and any failure, so that runs which waited for that fetch
// share its outcome instead of asking IAM one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/token/identity.h"
#include "platform/base/error.h"
#include "platform/os/file.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

inline constexpr char kFailureFileName[] = "failure.json";
// How long rejected credentials are not sent again. A rejected secret stays rejected until
// something changes at IAM or here, and a changed secret is tried at once, so the longest window
// costs a user nothing and keeps a forgotten poller furthest from a lockout.
inline constexpr int64_t kRejectionWindowSeconds = 15 * 60;
// IAM's reason is shown on one line of at most this many bytes before escaping.
inline constexpr size_t kMaxReasonBytes = 300;
// A larger record is not read (an error message holds at most a few KiB of server text).
inline constexpr size_t kMaxFailureFileBytes = 32 * 1024;

// The error for IAM refusing the credentials: `message`, coded kUnauthenticated, with IAM's own
// reason (the "message" of an `{"error": {...}}` body) as a note when the body gives one.
platform::base::Error Rejection(std::string message, std::string_view body);

// One failed fetch.
struct Failure {
  platform::timeutil::Instant at;  // when it failed
  bool rejected = false;           // IAM refused the credentials
  std::string digest;              // CredentialDigest of the identity that fetched
  std::string message;
  std::vector<std::string> notes;
  std::string told;  // the caller that was last told why a rejection is remembered
};

// Who started this run: the parent process, as its ID and start time (an ID alone may be
// reused). kubectl runs a failing plugin several times for one command; they share it. Empty
// when unknown.
std::string ThisRunsCaller();
using CallerFunc = std::function<std::string()>;

// A salted digest of the secret credentials and the scope: tells whether a failure concerns the
// same secret sent to the same place without holding the secret.
std::string CredentialDigest(const Identity& identity);

std::string EncodeFailure(const Failure& failure);
// Nothing for text that is not such a record.
std::optional<Failure> DecodeFailure(std::string_view data);

// Remembers and recalls the failures of one identity in <identity_dir>/failure.json.
class FailureMemory {
 public:
  // `fs` must outlive the memory; `caller` is asked only when a rejection is reported.
  FailureMemory(std::string identity_dir, const Identity& identity,
                const platform::os::FileSystem& fs, CallerFunc caller = ThisRunsCaller);

  // The error a run that began waiting at `started` gets without asking IAM: a rejection of the
  // same credentials within the window, or another failure of a fetch that ended after `started`
  // (one this run waited for). A missing, damaged or foreign record gives nothing. A rejection
  // says why once per caller: the further runs of one kubectl command repeat only the message.
  std::optional<platform::base::Error> Recall(const platform::timeutil::Instant& started,
                                              const platform::timeutil::Instant& now) const;
  // Records the failure of a fetch that ended at `now`; returns the error to report (for a
  // rejection it says until when the credentials are not sent again and how to try at once).
  platform::base::Error Remember(const platform::base::Error& error,
                                 const platform::timeutil::Instant& now) const;
  // A fetch succeeded: the record goes.
  void Forget() const;

 private:
  platform::base::Error RememberedRejection(const Failure& failure) const;
  platform::base::Status Store(const Failure& failure) const;

  std::string file_;
  std::string digest_;
  const platform::os::FileSystem& fs_;
  CallerFunc caller_;
};

}  // namespace zeb::pkg::token
