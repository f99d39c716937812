#include "pkg/token/cache.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/token/cache_internal.h"
#include "pkg/token/failure.h"
#include "platform/base/strings.h"
#include "platform/crypto/digest.h"
#include "platform/log/log.h"
#include "platform/os/file_lock.h"
#include "platform/os/os.h"

namespace zeb::pkg::token {

namespace {

constexpr char kMissLine[] = "Cache failed, try to fetch token from IAM";
constexpr char kParseWarning[] = "Parse token from cache failed, try to fetch and overwrite";

void AppendInstant(std::string& out, const platform::timeutil::Instant& t) {
  // The numbers as std::to_string writes them, without a string each.
  char digits[24];
  auto append = [&](int64_t n) {
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  append(t.unix_seconds);
  out += ',';
  append(t.nanos);
  out += ',';
  append(t.offset_seconds);
  out += ';';
}

// A member of a JSON object as text: false when it has another type; an absent or null member
// leaves `out` alone.
bool TakeText(const nlohmann::json& doc, const char* key, std::string* out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get_ref<const std::string&>();
  return true;
}

bool TakeInstant(const nlohmann::json& doc, const char* key, platform::timeutil::Instant* out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  auto parsed = platform::timeutil::ParseRFC3339(it->get_ref<const std::string&>());
  if (!parsed.ok()) return false;
  *out = *parsed;
  return true;
}

}  // namespace

// What a crash loses is fetched again, so a miss need not wait for the disk.
platform::os::ReplaceOptions PrivateReplace() {
  platform::os::ReplaceOptions replace;
  replace.mode = 0600;
  replace.keep_existing = false;
  replace.follow_links = false;
  replace.durable = false;
  return replace;
}

std::string HashCachedToken(const CachedToken& record) {
  std::string rendered;
  rendered.reserve(record.text.size() + record.credential_salt.size() + record.scope.size() + 96);
  platform::base::AppendLengthPrefixed(rendered, record.text);
  AppendInstant(rendered, record.expires_at);
  platform::base::AppendLengthPrefixed(rendered, record.credential_salt);
  AppendInstant(rendered, record.update_time);
  platform::base::AppendLengthPrefixed(rendered, record.scope);
  return platform::crypto::HexLower(platform::crypto::Sha3224(rendered));
}

platform::base::Result<std::string> EncodeVersionedToken(const VersionedToken& record) {
  auto expired_at = platform::timeutil::FormatRFC3339(record.expires_at);
  if (!expired_at.ok()) return expired_at.error();
  auto update_time = platform::timeutil::FormatRFC3339(record.update_time);
  if (!update_time.ok()) return update_time.error();
  nlohmann::ordered_json doc;
  doc["Token"] = record.text;
  doc["ExpiredAt"] = *expired_at;
  doc["updateTime"] = *update_time;
  doc["versionHash"] = record.version_hash;
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message quotes the offending byte of the token; keep it out of the logs.
    return platform::base::Error("json: token text is not valid UTF-8");
  }
}

namespace {

// Reads `"key":"value"` from the front of `in` where the value is printable ASCII without a quote
// or a backslash, so that its text is the value itself.
bool TakePlainMember(std::string_view& in, std::string_view key, std::string_view* value) {
  if (in.size() < key.size() + 4 || in[0] != '"' || in.substr(1, key.size()) != key ||
      in.substr(key.size() + 1, 3) != "\":\"") {
    return false;
  }
  in.remove_prefix(key.size() + 4);
  size_t end = 0;
  for (; end < in.size() && in[end] != '"'; ++end) {
    const auto c = static_cast<unsigned char>(in[end]);
    if (c < 0x20 || c >= 0x7f || c == '\\') return false;
  }
  if (end == in.size()) return false;
  *value = in.substr(0, end);
  in.remove_prefix(end + 1);
  return true;
}

// The record in exactly the form EncodeVersionedToken writes it: the four members in that order,
// no white space, plain text values. Such a document reads the same through the JSON parser, so
// this only saves the parser's work on every cache hit. false leaves any other document to the
// parser.
bool DecodePlainRecord(std::string_view in, std::optional<VersionedToken>* out) {
  std::string_view text, expired_at, update_time, version_hash;
  if (in.empty() || in.front() != '{') return false;
  in.remove_prefix(1);
  if (!TakePlainMember(in, "Token", &text) || !in.starts_with(',')) return false;
  in.remove_prefix(1);
  if (!TakePlainMember(in, "ExpiredAt", &expired_at) || !in.starts_with(',')) return false;
  in.remove_prefix(1);
  if (!TakePlainMember(in, "updateTime", &update_time) || !in.starts_with(',')) return false;
  in.remove_prefix(1);
  if (!TakePlainMember(in, "versionHash", &version_hash) || in != "}") return false;
  auto expires = platform::timeutil::ParseRFC3339(expired_at);
  auto updated = platform::timeutil::ParseRFC3339(update_time);
  if (!expires.ok() || !updated.ok()) {
    out->reset();
    return true;
  }
  VersionedToken& record = out->emplace();
  record.text = text;
  record.expires_at = *expires;
  record.update_time = *updated;
  record.version_hash = version_hash;
  return true;
}

}  // namespace

std::optional<VersionedToken> DecodeVersionedToken(std::string_view data) {
  if (std::optional<VersionedToken> plain; DecodePlainRecord(data, &plain)) return plain;
  auto doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  VersionedToken record;
  if (doc.is_null()) return record;
  if (!doc.is_object()) return std::nullopt;
  if (!TakeText(doc, "Token", &record.text) || !TakeInstant(doc, "ExpiredAt", &record.expires_at) ||
      !TakeInstant(doc, "updateTime", &record.update_time) ||
      !TakeText(doc, "versionHash", &record.version_hash)) {
    return std::nullopt;
  }
  return record;
}

std::optional<VersionedToken> ValidateCachedToken(std::string_view data, const Identity& identity,
                                                  const platform::timeutil::Instant& now,
                                                  bool quiet) {
  auto record = DecodeVersionedToken(data);
  if (!record) {
    if (!quiet) LOG(WARNING) << kParseWarning;
    return std::nullopt;
  }
  record->credential_salt = identity.credential_salt;
  record->scope = identity.scope;
  const std::string expected = HashCachedToken(*record);
  if (expected != record->version_hash) {
    if (!quiet) {
      VLOG(4) << "Token hash changed, expected: " << expected
              << ", actual: " << record->version_hash;
    }
    return std::nullopt;
  }
  const platform::timeutil::Instant stale_at =
      record->update_time.AddSeconds(kCacheValiditySeconds);
  if (!stale_at.After(now)) {
    if (!quiet) VLOG(4) << "Cached token expired at " << platform::timeutil::FormatLong(stale_at);
    return std::nullopt;
  }
  if (!record->expires_at.IsZero() && !record->expires_at.After(now)) {
    if (!quiet) {
      VLOG(4) << "Cached token passed its own expiry at "
              << platform::timeutil::FormatLong(record->expires_at);
    }
    return std::nullopt;
  }
  if (!CheckTokenText(record->text).ok()) {
    if (!quiet) LOG(WARNING) << kParseWarning;
    return std::nullopt;
  }
  return record;
}

std::string EncodePathElement(std::string_view identity) {
  if (identity.empty()) return "%";  // no encoded name is a lone "%"
  if (identity == ".") return "%2E";
  if (identity == "..") return "%2E%2E";
  // '%' and what the system's file names cannot hold become "%XX"; a name the system takes for
  // a device or would shorten (Windows: CON, "x.") has its first or last byte escaped too.
  const std::string_view forbidden = platform::os::FileNameForbidden();
  auto escaped = [&](char c) { return c == '%' || forbidden.find(c) != std::string_view::npos; };
  std::string out;
  if (std::none_of(identity.begin(), identity.end(), escaped) &&
      !platform::os::IsReservedFileName(identity)) {
    out = identity;
  } else {
    const bool reserved = platform::os::IsReservedFileName(identity);
    out.reserve(identity.size() + 8);
    for (size_t i = 0; i < identity.size(); ++i) {
      const char c = identity[i];
      const bool edge = reserved && (i == 0 || i + 1 == identity.size());
      if (escaped(c) || edge) {
        out += platform::base::Format("%%%02X", static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
  }
  if (out.size() <= kMaxPathElement) return out;
  // "%~" never comes out of the encoding above, so a shortened name cannot meet a whole one.
  constexpr size_t kKept = 160;
  out.resize(kKept);
  out += "%~";
  out += platform::crypto::HexLower(platform::crypto::Sha256(identity));
  return out;
}

CachedTokenSource::CachedTokenSource(std::unique_ptr<TokenSource> remote, Identity identity,
                                     std::string cache_dir, const platform::timeutil::Clock& clock,
                                     std::chrono::milliseconds lock_wait,
                                     const platform::os::FileSystem& fs, CallerFunc caller)
    : remote_(std::move(remote)),
      identity_(std::move(identity)),
      cache_dir_(std::move(cache_dir)),
      clock_(clock),
      lock_wait_(lock_wait),
      fs_(fs),
      caller_(std::move(caller)) {}

CachedTokenSource::~CachedTokenSource() = default;

platform::base::Result<std::optional<Token>> CachedTokenSource::Lookup(
    const std::string& token_file, bool quiet) const {
  platform::os::ReadOptions read;
  read.max_bytes = kMaxTokenFileBytes;
  read.follow_links = false;
  auto data = fs_.ReadFile(token_file, read);
  if (!data.ok()) {
    // Something else in the file's place (a link, a FIFO, a directory, a huge file) is replaced
    // by the next store.
    const bool missing = data.error().Is(platform::base::Error::Code::kNotFound);
    if (!missing && !data.error().Is(platform::base::Error::Code::kRefused)) return data.error();
    if (!missing && !quiet) {
      LOG(WARNING) << "Token cache file " << platform::base::EscapeControl(token_file)
                   << " is not a regular file of at most " << kMaxTokenFileBytes
                   << " bytes, try to fetch and overwrite";
    }
    return std::optional<Token>();
  }
  auto record = ValidateCachedToken(*data, identity_, clock_.Now(), quiet);
  if (!record) return std::optional<Token>();
  return std::optional<Token>(std::move(static_cast<Token&>(*record)));
}

platform::base::Status CachedTokenSource::PrepareRoot() {
  bool exists = false;
  bool ok = platform::os::IsPrivateDir(fs_, cache_dir_, /*follow=*/true, &exists);
  if (!ok || !exists) {
    // Missing, or not a directory of this user's alone: MkdirAll makes it, or says what is in its
    // place. A root that is already fine is looked at once (not by MkdirAll and again by GetToken).
    if (platform::base::Status made = fs_.MkdirAll(cache_dir_, 0750); !made.ok()) {
      return platform::base::Error("create cache dir failed: " + made.error().message());
    }
    ok = platform::os::IsPrivateDir(fs_, cache_dir_, /*follow=*/true, &exists);
  }
  root_private_ = ok;
  return platform::base::OkStatus();
}

platform::base::Result<Token> CachedTokenSource::GetToken() {
  const std::string identity_dir =
      platform::os::JoinPath({cache_dir_, EncodePathElement(identity_.user_id)});
  const std::string token_file = platform::os::JoinPath({identity_dir, kTokenFileName});

  if (!root_private_) {
    bool root_exists = false;
    root_private_ = platform::os::IsPrivateDir(fs_, cache_dir_, /*follow=*/true, &root_exists);
  }
  const bool root_ok = *root_private_;
  bool dir_exists = false;
  const bool dir_ok =
      root_ok && platform::os::IsPrivateDir(fs_, identity_dir, /*follow=*/false, &dir_exists);
  if (!root_ok || !dir_ok) {
    // Another user could read what is stored there, or plant a token of their choosing.
    LOG(WARNING) << "Not using the token cache: "
                 << platform::base::EscapeControl(root_ok ? identity_dir : cache_dir_)
                 << " is not a directory of this user that only this user may write";
    return remote_->GetToken();
  }

  // Files are replaced whole, so a look without the lock is safe; a hit needs nothing more.
  if (dir_exists) {
    auto hit = Lookup(token_file, /*quiet=*/true);
    if (!hit.ok()) return hit.error();
    if (*hit) return std::move(**hit);
  }

  // One fetch at a time per identity: the lock is held from the look under it to the store, so a
  // run that waited finds what the holder stored, or the failure it remembered.
  const platform::timeutil::Instant started = clock_.Now();
  if (!dir_exists) (void)fs_.Mkdir(identity_dir, 0700);
  const std::string lock_file = platform::os::JoinPath({identity_dir, kLockFileName});
  auto lock = platform::os::FileLock::Acquire(lock_file, lock_wait_, fs_);
  if (!lock.ok()) {
    VLOG(4) << "Fetching without the token cache lock: " << lock.error().message();
  } else if (!lock->Held()) {
    VLOG(4) << "Another run held " << platform::base::EscapeControl(lock_file)
            << " too long, fetching without it";
  }

  auto hit = Lookup(token_file, /*quiet=*/false);
  if (!hit.ok()) return hit.error();
  if (*hit) return std::move(**hit);

  const FailureMemory failures(identity_dir, identity_, fs_, caller_);
  if (auto remembered = failures.Recall(started, clock_.Now())) return std::move(*remembered);

  VLOG(4) << kMissLine;
  auto fresh = remote_->GetToken();
  if (!fresh.ok()) return failures.Remember(fresh.error(), clock_.Now());
  failures.Forget();
  StoreToken(identity_dir, token_file, *fresh);
  return fresh;
}

void CachedTokenSource::StoreToken(const std::string& identity_dir, const std::string& token_file,
                                   const Token& fresh) const {
  if (platform::base::Status made = fs_.MkdirAll(identity_dir, 0700); !made.ok()) {
    LOG(WARNING) << "Create token cache dir failed: " << made.error().message();
    return;
  }
  VersionedToken record;
  static_cast<Token&>(record) = fresh;
  record.credential_salt = identity_.credential_salt;
  record.scope = identity_.scope;
  record.update_time = clock_.Now().RoundToSecond().UTC();
  record.version_hash = HashCachedToken(record);

  auto text = EncodeVersionedToken(record);
  if (!text.ok()) {
    LOG(WARNING) << "Marshal cached token failed: " << text.error().message();
    return;
  }
  if (platform::base::Status stored = fs_.ReplaceFile(token_file, *text, PrivateReplace());
      !stored.ok()) {
    LOG(WARNING) << "Store cached token failed: " << stored.error().message();
  }
}

std::string CacheRoot(const std::string& home) {
  return platform::os::JoinPath({home, ".zeb", "cache"});
}

platform::base::Result<RemovedTokens> RemoveCachedTokens(const std::string& cache_root,
                                                         const std::optional<std::string>& user_id,
                                                         const platform::os::FileSystem& fs) {
  bool exists = false;
  if (!platform::os::IsPrivateDir(fs, cache_root, /*follow=*/true, &exists)) {
    return platform::base::Error(platform::base::EscapeControl(cache_root) +
                                 " is not a directory of this user that only this user may "
                                 "write; nothing in it was removed");
  }
  std::vector<std::string> dirs;
  if (!exists) return RemovedTokens();
  if (user_id) {
    dirs.push_back(platform::os::JoinPath({cache_root, EncodePathElement(*user_id)}));
  } else {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache_root, ec)) {
      dirs.push_back(entry.path().string());
    }
    if (ec) return platform::os::SystemError("list", cache_root, ec);
  }
  RemovedTokens result;
  for (const std::string& dir : dirs) {
    auto st = fs.Lstat(dir);
    if (!st.ok()) {
      result.failures.push_back(st.error());
      continue;
    }
    if (!*st) continue;
    // A link is removed, never followed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) {
      result.failures.push_back(platform::os::SystemError("remove", dir, ec));
      continue;
    }
    result.removed.push_back(dir);
  }
  return result;
}

}  // namespace zeb::pkg::token
