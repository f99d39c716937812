#include "platform/log/log.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "pkg/cloud/region.h"
#include "pkg/token/aksk.h"
#include "pkg/token/cache.h"
#include "pkg/token/password.h"
#include "pkg/token/token.h"
#include "platform/base/strings.h"
#include "platform/http/client.h"
#include "platform/os/os.h"

namespace zeb::pkg::token {

namespace {

bool IsUTF8(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return true;
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    size_t len = platform::base::DecodeRune(text, i, &rune);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Appends `s` as a JSON string to `out`.
void AppendJsonString(std::string& out, std::string_view s) {
  // Printable ASCII other than the quote and the backslash stands as it is; anything else goes
  // through the JSON library's escaping.
  if (!platform::base::IsPlainJsonText(s)) {
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

platform::base::Status DeriveProjectName(Options& opts) {
  if (opts.iam_endpoint.empty()) return platform::base::Error("IAM endpoint should not be empty");
  // Either one is enough: with only a project ID the name stays empty and the endpoint is not
  // examined.
  if (opts.project_name.empty() && opts.project_id.empty()) {
    std::string region = pkg::cloud::GetRegionNameFromEndpoint(opts.iam_endpoint);
    if (region.empty()) {
      return platform::base::Error(
          "project name and project ID should not be empty at the same time");
    }
    VLOG(2) << "Project Name/ID not configured, extract " << region
            << " as project name from iam endpoint";
    // Written before the credentials are checked, so the name stays set when ValidateTokenOptions
    // fails afterwards.
    opts.project_name = region;
  }
  return platform::base::OkStatus();
}

platform::base::Status CheckNamesAreText(const Options& opts) {
  struct Name {
    std::string Options::*field;
    const char* what;
  };
  static constexpr Name kAccessKey[] = {{&Options::access_key_id, "access key ID"}};
  static constexpr Name kPassword[] = {{&Options::domain_name, "domain name"},
                                       {&Options::user_name, "user name"}};
  static constexpr Name kProject[] = {{&Options::project_id, "project ID"},
                                      {&Options::project_name, "project name"}};
  // Such a name would be sent and written with U+FFFD in place of each bad byte: another
  // account's, or none.
  auto check = [&opts](std::span<const Name> names) -> platform::base::Status {
    for (const Name& name : names) {
      if (IsUTF8(opts.*name.field)) continue;
      const TokenOption& option = OptionOf(name.field);
      return platform::base::Error("the " + std::string(name.what) +
                                   " is not valid UTF-8 text (--" + std::string(option.flag) +
                                   ", " + std::string(option.env) + ")");
    }
    return platform::base::OkStatus();
  };
  if (platform::base::Status account =
          check(MethodOf(opts) == Method::kAccessKey ? std::span<const Name>(kAccessKey)
                                                     : std::span<const Name>(kPassword));
      !account.ok()) {
    return account;
  }
  return check(kProject);
}

platform::base::Status ValidateTokenOptions(Options& opts) {
  if (platform::base::Status project = DeriveProjectName(opts); !project.ok()) return project;
  const bool access_key = MethodOf(opts) == Method::kAccessKey;
  // An access key named with a store but not found there has no secret either.
  const bool complete = access_key ? !opts.secret_access_key.empty()
                                   : !opts.domain_name.empty() && !opts.password.empty();
  if (!complete) {
    return platform::base::Error(
        "should at least use one pair of AK/SK or DomainName/Password to get authenticated from "
        "IAM");
  }
  if (platform::base::Status names = CheckNamesAreText(opts); !names.ok()) return names;
  // Such a secret would be sent or stored with other bytes (U+FFFD in place of each bad one), so
  // that a wrong one could pass for right or a right one never work.
  const TokenOption& secret =
      OptionOf(access_key ? &Options::secret_access_key : &Options::password);
  if (!IsUTF8(secret.Value(opts))) {
    return platform::base::Error("the " +
                                 std::string(access_key ? "secret access key" : "password") +
                                 " is not valid UTF-8 text (--" + std::string(secret.flag) + ", " +
                                 std::string(secret.env) + ")");
  }
  return platform::base::OkStatus();
}

platform::base::Result<std::unique_ptr<TokenSource>> NewRemoteSource(Options& opts, Method method) {
  if (method == Method::kAccessKey) {
    return std::unique_ptr<TokenSource>(std::make_unique<AccessKeyTokenSource>(
        opts, platform::timeutil::SystemClock(), platform::http::DefaultTransport()));
  }
  opts.user_name = PasswordUserName(opts);
  return std::unique_ptr<TokenSource>(
      std::make_unique<PasswordTokenSource>(opts, platform::http::DefaultTransport()));
}

namespace {

// Validates and makes the method's source.
platform::base::Result<std::unique_ptr<TokenSource>> CheckedRemoteSource(Options& opts,
                                                                         Method method,
                                                                         const SourceEnv& env) {
  platform::base::Status valid = ValidateTokenOptions(opts);
  if (!valid.ok()) return valid.error();
  if (!env.make_remote) return platform::base::Error("no way to ask IAM for a token was given");
  return env.make_remote(opts, method);
}

}  // namespace

platform::base::Result<std::unique_ptr<TokenSource>> NewTokenSource(Options& opts,
                                                                    const SourceEnv& env) {
  auto who = Resolve(opts);
  if (!who.ok()) return who.error();
  return NewTokenSource(opts, std::move(*who), env);
}

platform::base::Result<std::unique_ptr<TokenSource>> NewTokenSource(Options& opts, Principal who,
                                                                    const SourceEnv& env) {
  // A hit needs no secret: with the cache, a stored one is read only for a fetch.
  const bool read_late = env.read_secret && opts.cache;
  if (env.read_secret && !read_late) {
    if (platform::base::Status read = env.read_secret(opts, who); !read.ok()) return read.error();
  }
  if (read_late) {
    who.identity.credential_salt = std::string("\x01stored in ") + opts.secret_store;
  } else {
    if (!opts.cache) return CheckedRemoteSource(opts, who.method, env);
    // Checked now, so that a hit is refused what a fetch would be.
    if (platform::base::Status valid = ValidateTokenOptions(opts); !valid.ok()) {
      return valid.error();
    }
    if (who.method == Method::kPassword) opts.user_name = PasswordUserName(opts);
    // A stored secret was read after `who` was resolved.
    if (who.store != StoreKind::kKubeconfig) {
      who.identity.credential_salt = CredentialSalt(opts, who.method);
    }
  }

  auto home = env.home_dir();
  if (!home.ok()) return home.error();
  auto cached = std::make_unique<CachedTokenSource>(nullptr, who.identity, CacheRoot(*home));
  if (platform::base::Status prepared = cached->PrepareRoot(); !prepared.ok()) {
    return prepared.error();
  }
  cached->SetRenewal(opts.refresh     ? Renewal::kAlways
                     : env.for_client ? Renewal::kWhenRefused
                                      : Renewal::kNever);
  // The source that asks IAM is made only when no cached token serves, before anything is
  // locked or written for the fetch.
  cached->SetLateFetcher(
      [opts, who = std::move(who), env, read_late]() mutable -> platform::base::Result<Fetcher> {
        Identity identity = who.identity;
        if (read_late) {
          if (platform::base::Status got = env.read_secret(opts, who); !got.ok())
            return got.error();
          auto made = CheckedRemoteSource(opts, who.method, env);
          if (!made.ok()) return made.error();
          identity.credential_salt = CredentialSalt(opts, who.method);
          return Fetcher{std::move(*made), std::move(identity)};
        }
        if (!env.make_remote)
          return platform::base::Error("no way to ask IAM for a token was given");
        auto made = env.make_remote(opts, who.method);
        if (!made.ok()) return made.error();
        return Fetcher{std::move(*made), std::move(identity)};
      });
  return std::unique_ptr<TokenSource>(std::move(cached));
}

namespace {

// A JSON document of the plain form clients write (strings of printable ASCII without escapes,
// integers of up to 18 digits, literals, at most 64 levels), read without the JSON parser: kubectl
// passes one on every run. Anything outside that form is left to the parser, which then decides.
class PlainDocument {
 public:
  struct Member {
    bool present = false;
    bool is_string = false;
    std::string_view text;
  };

  explicit PlainDocument(std::string_view in) : in_(in) {}

  // Whether the whole text is one such document; then the top level and its members "kind" and
  // "apiVersion" (the last of each, as the parser keeps it) are known.
  bool Read() {
    Space();
    top_is_object = i_ < in_.size() && in_[i_] == '{';
    if (!Value(0, nullptr)) return false;
    Space();
    return i_ == in_.size();
  }

  bool top_is_object = false;
  Member kind, api_version;

 private:
  static constexpr int kMaxDepth = 64;

  void Space() {
    while (i_ < in_.size() &&
           (in_[i_] == ' ' || in_[i_] == '\t' || in_[i_] == '\n' || in_[i_] == '\r')) {
      ++i_;
    }
  }
  bool Take(char c) {
    Space();
    if (i_ == in_.size() || in_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool Text(std::string_view* out) {
    if (i_ == in_.size() || in_[i_] != '"') return false;
    const size_t start = ++i_;
    const size_t end = in_.find('"', start);
    if (end == std::string_view::npos) return false;
    *out = in_.substr(start, end - start);
    i_ = end + 1;
    return platform::base::IsPlainJsonText(*out);
  }
  bool Number() {
    if (in_[i_] == '-') ++i_;
    const size_t digits = i_;
    while (i_ < in_.size() && in_[i_] >= '0' && in_[i_] <= '9') ++i_;
    const size_t n = i_ - digits;
    if (n == 0 || n > 18 || (n > 1 && in_[digits] == '0')) return false;
    return i_ == in_.size() || (in_[i_] != '.' && in_[i_] != 'e' && in_[i_] != 'E');
  }
  bool Word(std::string_view word) {
    if (in_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // One value; its kind and text go to `into` when given.
  bool Value(int depth, Member* into) {
    Space();
    if (i_ == in_.size()) return false;
    Member seen{true, false, {}};
    bool ok = false;
    switch (in_[i_]) {
      case '{':
        ok = depth < kMaxDepth && Object(depth + 1);
        break;
      case '[':
        ok = depth < kMaxDepth && Array(depth + 1);
        break;
      case '"':
        ok = Text(&seen.text);
        seen.is_string = true;
        break;
      case 't':
        ok = Word("true");
        break;
      case 'f':
        ok = Word("false");
        break;
      case 'n':
        ok = Word("null");
        break;
      default:
        ok = Number();
    }
    if (ok && into != nullptr) *into = seen;
    return ok;
  }
  bool Object(int depth) {
    ++i_;
    if (Take('}')) return true;
    do {
      Space();
      std::string_view key;
      if (!Text(&key) || !Take(':')) return false;
      Member* into = nullptr;
      if (depth == 1 && key == "kind") into = &kind;
      if (depth == 1 && key == "apiVersion") into = &api_version;
      if (!Value(depth, into)) return false;
    } while (Take(','));
    return Take('}');
  }
  bool Array(int depth) {
    ++i_;
    if (Take(']')) return true;
    do {
      if (!Value(depth, nullptr)) return false;
    } while (Take(','));
    return Take(']');
  }

  std::string_view in_;
  size_t i_ = 0;
};

}  // namespace

std::string_view ExecCredentialAPIVersion(const std::optional<std::string>& exec_info) {
  if (!exec_info || exec_info->empty()) return kExecCredentialAPIVersion;
  PlainDocument doc(*exec_info);
  if (!doc.Read()) return ParsedExecCredentialAPIVersion(*exec_info);
  if (!doc.top_is_object) return kExecCredentialAPIVersion;
  if (doc.kind.present && !(doc.kind.is_string && doc.kind.text == "ExecCredential")) {
    return kExecCredentialAPIVersion;
  }
  if (!doc.api_version.is_string) return kExecCredentialAPIVersion;
  if (doc.api_version.text == kExecCredentialAPIVersionV1) return kExecCredentialAPIVersionV1;
  return kExecCredentialAPIVersion;
}

std::string_view ParsedExecCredentialAPIVersion(std::string_view exec_info) {
  if (exec_info.empty()) return kExecCredentialAPIVersion;
  auto doc = nlohmann::json::parse(exec_info, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return kExecCredentialAPIVersion;
  auto kind = doc.find("kind");
  if (kind != doc.end() && !(kind->is_string() && *kind == "ExecCredential")) {
    return kExecCredentialAPIVersion;
  }
  auto version = doc.find("apiVersion");
  if (version == doc.end() || !version->is_string()) return kExecCredentialAPIVersion;
  if (*version == kExecCredentialAPIVersionV1) return kExecCredentialAPIVersionV1;
  return kExecCredentialAPIVersion;
}

platform::base::Result<std::string> FormatExecCredential(const Token& token,
                                                         std::string_view api_version) {
  // Written into one string: the three values are plain text on every hit.
  std::string out;
  out.reserve(api_version.size() + token.text.size() + 36 + 104);
  out += "{\n\t\"apiVersion\": ";
  AppendJsonString(out, api_version);
  out += ",\n\t\"kind\": \"ExecCredential\",\n\t\"status\": {\n\t\t\"token\": ";
  AppendJsonString(out, token.text);
  // RFC 3339 text is digits and punctuation that JSON strings hold as they are.
  out += ",\n\t\t\"expirationTimestamp\": \"";
  if (platform::base::Status expiry = platform::timeutil::AppendRFC3339(out, token.expires_at);
      !expiry.ok()) {
    return expiry.error();
  }
  out += "\"\n\t}\n}";
  return out;
}

platform::base::Error ExchangeError(platform::base::Error failed) {
  if (!failed.Is(platform::base::Error::Code::kHeaderTooLong)) return failed;
  return platform::base::Error(platform::base::Format(
      "IAM returned a token longer than the %zu bytes that the HTTP library reads in one header; "
      "tokens longer than %zu bytes are refused",
      platform::http::kMaxHeaderLineBytes, kMaxTokenBytes));
}

platform::base::Status CheckTokenText(std::string_view text) {
  if (text.empty()) return platform::base::Error("IAM returned an empty token");
  // The limit itself is allowed: 32768 bytes pass, 32769 do not. The message gives the size only,
  // which keeps the token out of error output.
  if (text.size() > kMaxTokenBytes) {
    return platform::base::Error(platform::base::Format(
        "IAM returned a token of %zu bytes; tokens longer than %zu bytes are refused", text.size(),
        kMaxTokenBytes));
  }
  // A token with a line break, such as "tok\r\nX-Injected: 1", would end its header line and start
  // another.
  if (!platform::base::IsPrintable(text)) {
    return platform::base::Error(
        "IAM returned a token that an HTTP header cannot carry or a terminal would not show as it "
        "is (control or bidirectional characters, or invalid UTF-8)");
  }
  return platform::base::OkStatus();
}

bool ExecInfoInteractive(const std::optional<std::string>& exec_info) {
  if (!exec_info) return false;
  const nlohmann::json doc = nlohmann::json::parse(*exec_info, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  // The ExecCredential's request section, under the member name the Kubernetes API gives it.
  auto request = doc.find(kExecInfoRequestMember);
  if (request == doc.end() || !request->is_object()) return false;
  auto interactive = request->find("interactive");
  return interactive != request->end() && interactive->is_boolean() && interactive->get<bool>();
}

}  // namespace zeb::pkg::token
