#include "pkg/token/cache.h"

#include <algorithm>
#include <array>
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

// Writes `n` in decimal, as std::to_string does, to end at `end`; gives where it begins.
char* PutDecimalBefore(char* end, int64_t n) {
  uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) *--end = '-';
  return end;
}

// Appends "<unix seconds>,<nanos>,<offset seconds>;", written from the back into one buffer.
void AppendInstant(std::string& out, const platform::timeutil::Instant& t) {
  char text[64];  // three numbers of at most 20 bytes each and three separators
  char* const end = text + sizeof text;
  char* at = end;
  *--at = ';';
  at = PutDecimalBefore(at, t.offset_seconds);
  *--at = ',';
  at = PutDecimalBefore(at, t.nanos);
  *--at = ',';
  at = PutDecimalBefore(at, t.unix_seconds);
  out.append(at, static_cast<size_t>(end - at));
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

namespace {

// HashCachedToken of the token stored at `update_time` for the salt and the scope given apart,
// which a hit then need not copy into a record.
std::string HashRecord(const Token& token, std::string_view credential_salt,
                       const platform::timeutil::Instant& update_time, std::string_view scope) {
  std::string rendered;
  rendered.reserve(token.text.size() + credential_salt.size() + scope.size() + 96);
  platform::base::AppendLengthPrefixed(rendered, token.text);
  AppendInstant(rendered, token.expires_at);
  platform::base::AppendLengthPrefixed(rendered, credential_salt);
  AppendInstant(rendered, update_time);
  platform::base::AppendLengthPrefixed(rendered, scope);
  return platform::crypto::HexLower(platform::crypto::Sha3224(rendered));
}

}  // namespace

std::string HashCachedToken(const CachedToken& record) {
  return HashRecord(record, record.credential_salt, record.update_time, record.scope);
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
  const size_t end = in.find('"');
  if (end == std::string_view::npos) return false;
  if (!platform::base::IsPlainJsonText(in.substr(0, end))) return false;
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
  const std::string expected =
      HashRecord(*record, identity.credential_salt, record->update_time, identity.scope);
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
  if (!record->expires_at.IsZero() &&
      now.AddSeconds(kLeastRemainingSeconds).After(record->expires_at)) {
    if (!quiet) {
      VLOG(4) << "Cached token expires at " << platform::timeutil::FormatLong(record->expires_at)
              << ", in less than " << kLeastRemainingSeconds << " seconds";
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
  // Where names that differ only in case are one file's (Windows), capitals become "%XX" too,
  // and so does every byte beyond ASCII, whose letters the system folds by a table of its own:
  // an encoded name is then ASCII whose only capitals are the hex digits of escapes, so that no
  // two of them fold to one name.
  // The bytes to escape, as one table: the name is looked at byte by byte on every run.
  std::array<bool, 256> escapes{};
  escapes['%'] = true;
  for (const char c : platform::os::FileNameForbidden())
    escapes[static_cast<unsigned char>(c)] = true;
  if (platform::os::FileNamesIgnoreCase()) {
    for (int c = 'A'; c <= 'Z'; ++c) escapes[static_cast<size_t>(c)] = true;
    for (size_t c = 0x80; c < escapes.size(); ++c) escapes[c] = true;
  }
  auto escaped = [&escapes](char c) { return escapes[static_cast<unsigned char>(c)]; };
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
                                     FetchBounds bounds, const platform::os::FileSystem& fs,
                                     CallerFunc caller)
    : remote_(std::move(remote)),
      identity_(std::move(identity)),
      cache_dir_(std::move(cache_dir)),
      identity_dir_(platform::os::JoinPath({cache_dir_, EncodePathElement(identity_.user_id)})),
      token_file_(platform::os::JoinPath({identity_dir_, kTokenFileName})),
      given_file_(platform::os::JoinPath({identity_dir_, kGivenFileName})),
      clock_(clock),
      bounds_(bounds),
      fs_(fs),
      caller_(std::move(caller)) {}

CachedTokenSource::~CachedTokenSource() = default;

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
  bool dir_exists = false;
  if (!Usable(&dir_exists)) {
    Identity sent = identity_;
    if (platform::base::Status made = MakeRemote(&sent); !made.ok()) return made.error();
    return remote_->GetToken();
  }
  // The version hash of a stored token that the client came back with: it was refused.
  std::string refused;
  const std::string caller = renewal_ == Renewal::kWhenRefused ? caller_() : std::string();
  // Files are replaced whole, so a look without the lock is safe; a hit needs nothing more.
  if (dir_exists && renewal_ != Renewal::kAlways) {
    if (auto hit = Hit(/*quiet=*/true)) {
      if (!hit->ok()) return hit->error();
      if (!NoteGiven(caller, (*hit)->version_hash)) return std::move(static_cast<Token&>(**hit));
      refused = std::move((*hit)->version_hash);
      VLOG(4) << "The client came back with the cached token it was given: it was refused";
    }
  }
  // Rejections are remembered for the secret that is sent, which a secret store gives only now;
  // one that cannot be read leaves the cache as it was.
  Identity sent = identity_;
  if (platform::base::Status made = MakeRemote(&sent); !made.ok()) return made.error();
  // One fetch at a time per identity: the lock is held from the look under it to the store, so a
  // run that waited finds what the holder stored, or the failure it remembered.
  const Turn turn = Wait(dir_exists);
  if (renewal_ != Renewal::kAlways) {
    if (auto hit = Hit(/*quiet=*/false)) {
      if (!hit->ok()) return hit->error();
      // Another run renewed it meanwhile, or it was renewed too recently to be again.
      if ((*hit)->version_hash != refused || !ClaimRenewal(caller)) {
        (void)NoteGiven(caller, (*hit)->version_hash);
        return std::move(static_cast<Token&>(**hit));
      }
    }
  }
  const FailureMemory failures(identity_dir_, sent, fs_, caller_);
  if (auto recalled = failures.Recall(turn.started, clock_.Now())) return std::move(*recalled);
  if (turn.late) return *turn.late;
  return Fetch(failures, caller);
}

platform::base::Status CachedTokenSource::MakeRemote(Identity* identity) {
  if (!late_fetcher_) return platform::base::OkStatus();
  auto fetcher = late_fetcher_();
  if (!fetcher.ok()) return fetcher.error();
  remote_ = std::move(fetcher->source);
  if (fetcher->identity) *identity = std::move(*fetcher->identity);
  late_fetcher_ = nullptr;
  return platform::base::OkStatus();
}

bool CachedTokenSource::NoteGiven(const std::string& caller,
                                  const std::string& version_hash) const {
  if (caller.empty() || version_hash.empty()) return false;
  // Read and rewritten in place through one handle, as it costs every client run: the note holds
  // no secret and only decides whether a token the client comes back with is renewed. A torn or
  // mixed record (two clients at once) names this caller only where this caller wrote it, so at
  // worst one renewal is missed, or claimed where ClaimRenewal bounds it.
  platform::os::OpenOptions open;
  open.access = platform::os::OpenOptions::Access::kReadWrite;
  open.create = platform::os::OpenOptions::Create::kIfMissing;
  open.follow_links = false;
  open.no_wait = true;
  auto fd = fs_.Open(given_file_, open);
  if (!fd.ok()) {
    VLOG(4) << "Noting the token given failed: " << fd.error().message();
    return false;
  }
  std::string record = caller;
  record += '\n';
  record += version_hash;
  // One byte more than the record tells a longer note from it.
  std::string noted;
  std::error_code failed = platform::os::ReadOnce(*fd, record.size() + 1, &noted);
  if (!failed && noted == record) return true;
  if (!failed) failed = platform::os::WriteFromStart(*fd, record, noted.size());
  if (failed) {
    VLOG(4) << "Noting the token given failed: "
            << platform::os::SystemError("write", given_file_, failed).message();
  }
  return false;
}

bool CachedTokenSource::ClaimRenewal(const std::string& caller) const {
  const std::string path = platform::os::JoinPath({identity_dir_, kRenewedFileName});
  const platform::timeutil::Instant now = clock_.Now();
  platform::os::ReadOptions read;
  read.max_bytes = 4096;
  read.follow_links = false;
  if (auto last = fs_.ReadFile(path, read); last.ok()) {
    const std::string_view record = *last;
    const size_t end = std::min(record.find('\n'), record.size());
    auto at = platform::timeutil::ParseRFC3339(record.substr(0, end));
    // A time ahead of the clock is one that has since gone back.
    if (at.ok() && !at->After(now) && at->AddSeconds(kRenewalIntervalSeconds).After(now)) {
      // kubectl comes back after every refusal: each client is told once.
      if (end == record.size() || record.substr(end + 1) != caller) {
        LOG(WARNING) << "The API server refused the cached token again; it was renewed at "
                     << platform::timeutil::FormatLong(*at) << " and is not renewed again before "
                     << platform::timeutil::FormatLong(at->AddSeconds(kRenewalIntervalSeconds));
        (void)fs_.ReplaceFile(path, std::string(record.substr(0, end)) + "\n" + caller,
                              PrivateReplace());
      }
      return false;
    }
  }
  auto text = platform::timeutil::FormatRFC3339(now);
  if (!text.ok()) return false;
  // Unnoted, the bound would not hold for the next run: no renewal then.
  if (platform::base::Status noted = fs_.ReplaceFile(path, *text, PrivateReplace()); !noted.ok()) {
    LOG(WARNING) << "Not renewing the refused token: " << noted.error().message();
    return false;
  }
  VLOG(4) << "Renewing the cached token that the client was refused";
  return true;
}

bool CachedTokenSource::Usable(bool* dir_exists) {
  if (!root_private_) {
    bool root_exists = false;
    root_private_ = platform::os::IsPrivateDir(fs_, cache_dir_, /*follow=*/true, &root_exists);
  }
  const bool root_ok = *root_private_;
  if (root_ok && platform::os::IsPrivateDir(fs_, identity_dir_, /*follow=*/false, dir_exists)) {
    return true;
  }
  // Another user could read what is stored there, or plant a token of their choosing.
  LOG(WARNING) << "Not using the token cache: "
               << platform::base::EscapeControl(root_ok ? identity_dir_ : cache_dir_)
               << " is not a directory of this user that only this user may write";
  return false;
}

std::optional<platform::base::Result<VersionedToken>> CachedTokenSource::Hit(bool quiet) const {
  using Code = platform::base::Error::Code;
  platform::os::ReadOptions read;
  read.max_bytes = kMaxTokenFileBytes;
  read.follow_links = false;
  auto data = fs_.ReadFile(token_file_, read);
  if (!data.ok()) {
    if (data.error().Is(Code::kNotFound)) return std::nullopt;
    // Something else in the file's place (a link, a FIFO, a directory, a huge file) is replaced
    // by the next store.
    if (!data.error().Is(Code::kRefused)) return data.error();
    if (!quiet) {
      LOG(WARNING) << "Token cache file " << platform::base::EscapeControl(token_file_)
                   << " is not a regular file of at most " << kMaxTokenFileBytes
                   << " bytes, try to fetch and overwrite";
    }
    return std::nullopt;
  }
  auto record = ValidateCachedToken(*data, identity_, clock_.Now(), quiet);
  if (!record) return std::nullopt;
  return platform::base::Result<VersionedToken>(std::move(*record));
}

CachedTokenSource::Turn CachedTokenSource::Wait(bool dir_exists) const {
  Turn turn{clock_.Now(), {}, {}};
  if (!dir_exists) (void)fs_.Mkdir(identity_dir_, 0700);
  const std::string lock_file = platform::os::JoinPath({identity_dir_, kLockFileName});
  // A holder's fetch ends within the bound, so a waiter sees its outcome; a waiter that then
  // fetched on its own would take up to twice as long.
  const auto began = std::chrono::steady_clock::now();
  auto lock = platform::os::FileLock::Acquire(lock_file, bounds_.exchange + bounds_.margin, fs_);
  if (!lock.ok()) {
    VLOG(4) << "Fetching without the token cache lock: " << lock.error().message();
    return turn;
  }
  const std::string shown = platform::base::EscapeControl(lock_file);
  if (!lock->Held()) {
    turn.late = platform::base::Error(
        "another run has held " + shown +
        " for longer than a token fetch may take; nothing was asked of IAM (a stopped or stuck "
        "process of this user holds it)");
  } else if (std::chrono::steady_clock::now() - began > bounds_.margin) {
    turn.late = platform::base::Error(
        "the run that this one waited for (" + shown +
        ") ended without a token or a failure; nothing was asked of IAM, so that this run ends "
        "in time: try again");
  }
  turn.lock = std::move(*lock);
  return turn;
}

platform::base::Result<Token> CachedTokenSource::Fetch(const FailureMemory& failures,
                                                       const std::string& caller) const {
  VLOG(4) << kMissLine;
  auto fresh = remote_->GetToken();
  if (!fresh.ok()) return failures.Remember(fresh.error(), clock_.Now());
  failures.Forget();
  (void)NoteGiven(caller, StoreToken(*fresh));
  return fresh;
}

std::string CachedTokenSource::StoreToken(const Token& fresh) const {
  if (platform::base::Status made = fs_.MkdirAll(identity_dir_, 0700); !made.ok()) {
    LOG(WARNING) << "Create token cache dir failed: " << made.error().message();
    return "";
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
    return "";
  }
  if (platform::base::Status stored = fs_.ReplaceFile(token_file_, *text, PrivateReplace());
      !stored.ok()) {
    LOG(WARNING) << "Store cached token failed: " << stored.error().message();
    return "";
  }
  return std::move(record.version_hash);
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
    auto names = fs.List(cache_root);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names)
      dirs.push_back(platform::os::JoinPath({cache_root, name}));
  }
  RemovedTokens result;
  for (const std::string& dir : dirs) {
    auto st = fs.Lstat(dir);
    if (!st.ok()) {
      result.failures.push_back(st.error());
      continue;
    }
    if (!*st) continue;
    if (platform::base::Status removed = fs.RemoveAll(dir); !removed.ok()) {
      result.failures.push_back(removed.error());
      continue;
    }
    result.removed.push_back(dir);
  }
  return result;
}

}  // namespace zeb::pkg::token
