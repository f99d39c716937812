#include "pkg/token/cache.h"

#include <errno.h>
#include <glog/logging.h>

#include <nlohmann/json.hpp>

#include "pkg/token/cache_internal.h"
#include "platform/crypto/digest.h"
#include "platform/os/os.h"

namespace zeb::pkg::token {

namespace {

// "<length>:<bytes>": the length makes the end of any text, whatever it holds, unmistakable.
void appendText(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void appendInstant(std::string& out, const platform::timeutil::Instant& t) {
  out += std::to_string(t.unixSeconds);
  out += ',';
  out += std::to_string(t.nanos);
  out += ',';
  out += std::to_string(t.offsetSeconds);
  out += ';';
}

// A member of a JSON object as text: false when it has another type; an absent or null member
// leaves `out` alone.
bool takeText(const nlohmann::json& doc, const char* key, std::string* out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get_ref<const std::string&>();
  return true;
}

bool takeInstant(const nlohmann::json& doc, const char* key, platform::timeutil::Instant* out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  auto parsed = platform::timeutil::ParseRFC3339(it->get_ref<const std::string&>());
  if (!parsed.ok()) return false;
  *out = *parsed;
  return true;
}

}  // namespace

std::string hashCachedToken(const cachedToken& record) {
  std::string rendered;
  rendered.reserve(record.Text.size() + record.CredentialSalt.size() + 96);
  appendText(rendered, record.Text);
  appendInstant(rendered, record.ExpiredAt);
  appendText(rendered, record.CredentialSalt);
  appendInstant(rendered, record.UpdateTime);
  return platform::crypto::HexLower(platform::crypto::Sha3_224(rendered));
}

platform::base::Result<std::string> encodeVersionedToken(const versionedToken& record) {
  auto expiredAt = platform::timeutil::FormatRFC3339(record.ExpiredAt);
  if (!expiredAt.ok()) return expiredAt.error();
  auto updateTime = platform::timeutil::FormatRFC3339(record.UpdateTime);
  if (!updateTime.ok()) return updateTime.error();
  nlohmann::ordered_json doc;
  doc["Token"] = record.Text;
  doc["ExpiredAt"] = *expiredAt;
  doc["updateTime"] = *updateTime;
  doc["versionHash"] = record.VersionHash;
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending byte of the token; keep it out of the logs.
    return platform::base::Error("json: token text is not valid UTF-8");
  }
}

std::optional<versionedToken> decodeVersionedToken(std::string_view data) {
  auto doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  versionedToken record;
  if (doc.is_null()) return record;
  if (!doc.is_object()) return std::nullopt;
  if (!takeText(doc, "Token", &record.Text) || !takeInstant(doc, "ExpiredAt", &record.ExpiredAt) ||
      !takeInstant(doc, "updateTime", &record.UpdateTime) ||
      !takeText(doc, "versionHash", &record.VersionHash)) {
    return std::nullopt;
  }
  return record;
}

std::string encodePathElement(std::string_view identity) {
  if (identity.empty()) return "%";  // no encoded name is a lone "%"
  if (identity == ".") return "%2E";
  if (identity == "..") return "%2E%2E";
  if (identity.find_first_of(std::string_view("%/\0", 3)) == std::string_view::npos) {
    return std::string(identity);
  }
  std::string out;
  out.reserve(identity.size() + 8);
  for (char c : identity) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '/':
        out += "%2F";
        break;
      case '\0':
        out += "%00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

platform::base::Result<TokenPtr> cachedTokenImp::GetToken() {
  const std::string identityDir =
      platform::os::JoinPath({cacheDir_, encodePathElement(remoteGetter_->UserID())});
  const std::string tokenFile = platform::os::JoinPath({identityDir, kTokenFileName});

  int readErr = 0;
  auto data = platform::os::ReadFile(tokenFile, &readErr);
  if (data.ok()) {
    if (auto record = parseAndValidate(*data)) {
      return std::make_unique<Token>(std::move(static_cast<Token&>(*record)));
    }
  } else if (readErr != ENOENT) {
    return data.error();
  }

  VLOG(4) << "Cache failed, try to fetch token from IAM";
  auto fresh = remoteGetter_->GetToken();
  if (!fresh.ok()) return fresh.error();
  if (*fresh == nullptr) return platform::base::Error("empty token");
  storeToken(identityDir, tokenFile, **fresh);
  return fresh;
}

std::optional<versionedToken> cachedTokenImp::parseAndValidate(std::string_view data) const {
  auto record = decodeVersionedToken(data);
  if (!record) {
    LOG(WARNING) << "Parse token from cache failed, try to fetch and overwrite";
    return std::nullopt;
  }
  record->CredentialSalt = remoteGetter_->CredentialID();
  const std::string expected = hashCachedToken(*record);
  if (expected != record->VersionHash) {
    VLOG(4) << "Token hash changed, expected: " << expected << ", actual: " << record->VersionHash;
    return std::nullopt;
  }
  const platform::timeutil::Instant staleAt = record->UpdateTime.AddSeconds(kCacheValiditySeconds);
  if (!staleAt.After(clock_.Now())) {
    VLOG(4) << "Cached token expired at " << platform::timeutil::FormatLong(staleAt);
    return std::nullopt;
  }
  return record;
}

void cachedTokenImp::storeToken(const std::string& identityDir, const std::string& tokenFile,
                                const Token& fresh) const {
  if (platform::base::Status made = platform::os::MkdirAll(identityDir, 0700); !made.ok()) {
    LOG(WARNING) << "Create token cache dir failed: " << made.error().message();
    return;
  }
  versionedToken record;
  static_cast<Token&>(record) = fresh;
  record.CredentialSalt = remoteGetter_->CredentialID();
  record.UpdateTime = clock_.Now().RoundToSecond().UTC();
  record.VersionHash = hashCachedToken(record);

  auto text = encodeVersionedToken(record);
  if (!text.ok()) {
    LOG(WARNING) << "Marshal cached token failed: " << text.error().message();
    return;
  }
  // Written whole through a rename, so that a concurrent run reads the old file or the new one.
  if (platform::base::Status stored = platform::os::WriteFileAtomic(tokenFile, *text, 0600);
      !stored.ok()) {
    LOG(WARNING) << "Store cached token failed: " << stored.error().message();
  }
}

std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir) {
  return NewCachedTokenGetter(std::move(remote), std::move(cacheDir),
                              platform::timeutil::SystemClock());
}

std::unique_ptr<TokenGetter> NewCachedTokenGetter(std::unique_ptr<RemoteTokenGetter> remote,
                                                  std::string cacheDir,
                                                  const platform::timeutil::Clock& clock) {
  return std::make_unique<cachedTokenImp>(std::move(remote), std::move(cacheDir), clock);
}

}  // namespace zeb::pkg::token
