// Internals of the token cache, open to its tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/token/cache.h"
#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/os/file.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// A stored token is served this long after it was stored, while at least
// kLeastRemainingSeconds of its own known validity remain.
inline constexpr int64_t kCacheValiditySeconds = 30 * 60;
// The client keeps a credential until its expiry and sends every request of a command with it:
// a token about to expire would meet a 401 within the command (a long apply, a slow link, a clock
// a few seconds ahead of the API server's). A minute covers such a command, and against a token
// that lives for hours it moves a fetch only a minute earlier.
inline constexpr int64_t kLeastRemainingSeconds = 60;
inline constexpr char kTokenFileName[] = "token.json";
inline constexpr char kLockFileName[] = "token.lock";
// Which client process was given which stored token: "<caller>\n<version hash>".
inline constexpr char kGivenFileName[] = "given";
// When a refused token was last renewed, in RFC 3339, and the last client told that it is not
// renewed again so soon.
inline constexpr char kRenewedFileName[] = "renewed";
// The largest record that a token of kMaxTokenBytes makes, so that what is stored reads back: in
// JSON text a token byte takes at most two (a quote or a backslash escaped; control characters
// are refused), and the other members take less than a KiB. A larger file is not read.
inline constexpr size_t kMaxTokenFileBytes = 2 * kMaxTokenBytes + 1024;
// The longest file name most file systems take.
inline constexpr size_t kMaxPathElement = 255;

// How the cache writes a file: a new private file of this user whatever was there, a link
// replaced and not followed.
platform::os::ReplaceOptions PrivateReplace();

// One cached token in memory. The salt and the scope are the identity's: they tie the record to
// the secret credentials and to where and for what the token was issued through the version hash,
// and are never written to the file.
struct CachedToken : Token {
  std::string credential_salt;
  platform::timeutil::Instant update_time;  // a whole second, UTC
  std::string scope;
};

// What token.json holds: the record (without its salt and scope) and the record's version hash.
struct VersionedToken : CachedToken {
  std::string version_hash;
};

// SHA3-224 in lowercase hex over an unambiguous rendering of the whole record. Instants enter
// only through what their RFC 3339 text keeps, so a record hashes alike before it is written and
// after it is read back.
std::string HashCachedToken(const CachedToken& record);

// The compact JSON of token.json: "Token", "ExpiredAt", "updateTime", "versionHash", in this
// order. Fails for what JSON text cannot hold (a year beyond 9999, a token that is not UTF-8).
platform::base::Result<std::string> EncodeVersionedToken(const VersionedToken& record);

// Takes the four members by name and ignores the rest; an absent (or null) member leaves its
// field empty. Nothing when the text is not JSON, a member has the wrong type or an instant is
// not RFC 3339.
std::optional<VersionedToken> DecodeVersionedToken(std::string_view data);

// The record held by `data` when it was stored for the credentials and the scope of `identity`
// and is still fresh at `now`: served for 30 minutes after it was stored while a minute of its
// own known validity remains. Says why not in a log line unless `quiet`.
std::optional<VersionedToken> ValidateCachedToken(std::string_view data, const Identity& identity,
                                                  const platform::timeutil::Instant& now,
                                                  bool quiet = false);

// The identity as one path element directly under the cache root. Ordinary names stay as they
// are; "%", "/" and NUL are percent-encoded, and "", "." and ".." get forms of their own, so that
// no identity leaves the cache root and no two identities share a directory. On Windows also the
// bytes its names cannot hold, the device names, and capitals and non-ASCII bytes, since its
// names ignore case. A name too long for one element keeps its start and ends in "%~" and the
// SHA-256 of the whole identity.
std::string EncodePathElement(std::string_view identity);

}  // namespace zeb::pkg::token
