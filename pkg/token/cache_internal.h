// Internals of the token cache, open to its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/timeutil/instant.h"

namespace zeb::pkg::token {

// A stored token is served this long after it was stored, whatever its own expiry.
inline constexpr int64_t kCacheValiditySeconds = 30 * 60;
inline constexpr char kTokenFileName[] = "token.json";

// One cached token in memory. The salt is the getter's CredentialID: it ties the record to the
// secret credentials through the version hash and is never written to the file.
struct cachedToken : Token {
  std::string CredentialSalt;
  platform::timeutil::Instant UpdateTime;  // a whole second, UTC
};

// What token.json holds: the record (without its salt) and the record's version hash.
struct versionedToken : cachedToken {
  std::string VersionHash;
};

// SHA3-224 in lowercase hex over an unambiguous rendering of the whole record. Instants enter
// only through what their RFC 3339 text keeps, so a record hashes alike before it is written and
// after it is read back.
std::string hashCachedToken(const cachedToken& record);

// The compact JSON of token.json: "Token", "ExpiredAt", "updateTime", "versionHash", in this
// order. Fails for what JSON text cannot hold (a year beyond 9999, a token that is not UTF-8).
platform::base::Result<std::string> encodeVersionedToken(const versionedToken& record);

// Takes the four members by name and ignores the rest; an absent (or null) member leaves its
// field empty. Nothing when the text is not JSON, a member has the wrong type or an instant is
// not RFC 3339.
std::optional<versionedToken> decodeVersionedToken(std::string_view data);

// The identity as one path element directly under the cache root. Ordinary names stay as they
// are; "%", "/" and NUL are percent-encoded, and "", "." and ".." get forms of their own, so that
// no identity leaves the cache root and no two identities share a directory.
std::string encodePathElement(std::string_view identity);

class cachedTokenImp : public TokenGetter {
 public:
  // `clock` must outlive the getter.
  cachedTokenImp(std::unique_ptr<RemoteTokenGetter> remoteGetter, std::string cacheDir,
                 const platform::timeutil::Clock& clock)
      : remoteGetter_(std::move(remoteGetter)), cacheDir_(std::move(cacheDir)), clock_(clock) {}

  platform::base::Result<TokenPtr> GetToken() override;

  // The record held by `data` when it is valid for the current credentials and still fresh.
  std::optional<versionedToken> parseAndValidate(std::string_view data) const;

 private:
  // Stores a fresh token; every failure here is only logged.
  void storeToken(const std::string& identityDir, const std::string& tokenFile,
                  const Token& fresh) const;

  std::unique_ptr<RemoteTokenGetter> remoteGetter_;
  std::string cacheDir_;
  const platform::timeutil::Clock& clock_;
};

}  // namespace zeb::pkg::token
