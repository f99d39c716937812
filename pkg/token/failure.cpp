#include "pkg/token/failure.h"

#include <nlohmann/json.hpp>

#include "pkg/token/cache_internal.h"
#include "platform/base/strings.h"
#include "platform/crypto/digest.h"
#include "platform/log/log.h"

namespace zeb::pkg::token {

namespace {

constexpr std::string_view kReasonPrefix = "IAM: ";

// At most `max` bytes of `text`, cut at a character boundary.
std::string_view CutAt(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = 0;
  while (end < text.size()) {
    char32_t rune = 0;
    size_t len = platform::base::DecodeRune(text, end, &rune);
    // Bytes that do not decode count as one, so the loop always advances.
    if (len == 0) len = 1;
    if (end + len > max) break;
    end += len;
  }
  return text.substr(0, end);
}

// IAM's reason as the note of a rejection carries it, or empty.
std::string_view ReasonOf(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    if (note.starts_with(kReasonPrefix)) return std::string_view(note).substr(kReasonPrefix.size());
  }
  return {};
}

// A record's text as an error shows it: the file is read like any other text from outside.
std::string Shown(std::string_view text) { return platform::base::EscapeControl(text); }

std::string Moment(const platform::timeutil::Instant& t) {
  auto text = platform::timeutil::FormatRFC3339(t.RoundToSecond().UTC());
  return text.ok() ? *text : "?";
}

}  // namespace

platform::base::Error Rejection(std::string message, std::string_view body) {
  platform::base::Error error = platform::base::Error(std::move(message))
                                    .WithCode(platform::base::Error::Code::kUnauthenticated);
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a body that is not JSON parses to a discarded value, which is not an
  // object and so ends here with the plain error.
  if (!doc.is_object()) return error;
  auto inner = doc.find("error");
  if (inner == doc.end() || !inner->is_object()) return error;
  auto reason = inner->find("message");
  if (reason == inner->end() || !reason->is_string()) return error;
  std::string_view text = platform::base::TrimSpace(reason->get_ref<const std::string&>());
  if (text.empty()) return error;
  // The cut comes before escaping so that it cannot split an escape sequence. The shown text may
  // therefore exceed the limit, by the escapes and by the dots below.
  std::string shown = platform::base::EscapeControl(CutAt(text, kMaxReasonBytes));
  if (text.size() > kMaxReasonBytes) shown += "...";
  return std::move(error).WithNote(std::string(kReasonPrefix) + shown);
}

// Length prefixes keep the field boundaries: salt "ab" with scope "c" differs from "a" with "bc".
// Changing the label, the order or the hash makes existing records look foreign, and Recall then
// ignores them.
std::string CredentialDigest(const Identity& identity) {
  std::string rendered;
  platform::base::AppendLengthPrefixed(rendered, "rejected credentials");
  platform::base::AppendLengthPrefixed(rendered, identity.credential_salt);
  platform::base::AppendLengthPrefixed(rendered, identity.scope);
  return platform::crypto::HexLower(platform::crypto::Sha3224(rendered));
}

std::string EncodeFailure(const Failure& failure) {
  nlohmann::ordered_json doc;
  auto at = platform::timeutil::FormatRFC3339(failure.at);
  doc["at"] = at.ok() ? *at : "";
  doc["rejected"] = failure.rejected;
  doc["digest"] = failure.digest;
  doc["message"] = failure.message;
  doc["notes"] = failure.notes;
  doc["told"] = failure.told;
  // Server text that is not UTF-8 is replaced rather than refused: the record only repeats it.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Failure> DecodeFailure(std::string_view data) {
  auto doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  // The pointers returned lead into `doc`, so they are valid only while it lives and is not
  // modified.
  auto text = [&doc](const char* key) -> const std::string* {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* at = text("at");
  const std::string* digest = text("digest");
  const std::string* message = text("message");
  const std::string* told = text("told");
  auto rejected = doc.find("rejected");
  auto notes = doc.find("notes");
  if (!at || !digest || !message || rejected == doc.end() || !rejected->is_boolean() ||
      notes == doc.end() || !notes->is_array()) {
    return std::nullopt;
  }
  Failure failure;
  auto parsed = platform::timeutil::ParseRFC3339(*at);
  if (!parsed.ok()) return std::nullopt;
  failure.at = *parsed;
  failure.rejected = rejected->get<bool>();
  failure.digest = *digest;
  failure.message = *message;
  // Unlike the other fields, this one may be absent; it then stays empty and the next caller gets
  // the full explanation.
  if (told) failure.told = *told;
  for (const auto& note : *notes) {
    // One note of another type discards the whole record rather than being skipped.
    if (!note.is_string()) return std::nullopt;
    failure.notes.push_back(note.get<std::string>());
  }
  return failure;
}

std::string ThisRunsCaller() { return platform::os::ParentProcess(); }

FailureMemory::FailureMemory(std::string identity_dir, const Identity& identity,
                             const platform::os::FileSystem& fs, CallerFunc caller)
    : file_(platform::os::JoinPath({identity_dir, kFailureFileName})),
      digest_(CredentialDigest(identity)),
      fs_(fs),
      caller_(std::move(caller)) {}

std::optional<platform::base::Error> FailureMemory::Recall(
    const platform::timeutil::Instant& started, const platform::timeutil::Instant& now) const {
  platform::os::ReadOptions read;
  read.max_bytes = kMaxFailureFileBytes;
  read.follow_links = false;
  auto data = fs_.ReadFile(file_, read);
  if (!data.ok()) {
    if (!data.error().Is(platform::base::Error::Code::kNotFound)) {
      VLOG(4) << "Ignoring the remembered failure: " << data.error().message();
    }
    return std::nullopt;
  }
  std::optional<Failure> failure = DecodeFailure(*data);
  if (!failure) {
    VLOG(4) << "Ignoring a damaged record in " << platform::base::EscapeControl(file_);
    return std::nullopt;
  }
  // Another secret, another place, or a record from a clock that has since gone back.
  if (failure->digest != digest_ || failure->at.After(now)) return std::nullopt;
  if (failure->rejected) {
    if (!failure->at.AddSeconds(kRejectionWindowSeconds).After(now)) return std::nullopt;
    const std::string caller = caller_();
    if (!caller.empty() && caller == failure->told) {
      return platform::base::Error(Shown(failure->message))
          .WithCode(platform::base::Error::Code::kUnauthenticated);
    }
    failure->told = caller;
    (void)Store(*failure);
    return RememberedRejection(*failure);
  }
  // Other failures (an overloaded or silent IAM) concern only the runs that waited for them.
  if (started.After(failure->at)) return std::nullopt;
  platform::base::Error shared(Shown(failure->message));
  for (const std::string& note : failure->notes) shared = std::move(shared).WithNote(Shown(note));
  return shared;
}

platform::base::Error FailureMemory::Remember(const platform::base::Error& error,
                                              const platform::timeutil::Instant& now) const {
  Failure failure;
  failure.at = now;
  failure.rejected = error.Is(platform::base::Error::Code::kUnauthenticated);
  failure.digest = digest_;
  failure.message = error.message();
  failure.notes = error.Notes();
  // This caller is about to get the full explanation, so its next runs within the window get just
  // the message.
  if (failure.rejected) failure.told = caller_();
  // Without a record nothing would hold the credentials back, so the note promising that must not
  // be added.
  if (!Store(failure).ok()) return error;
  return failure.rejected ? RememberedRejection(failure) : error;
}

platform::base::Status FailureMemory::Store(const Failure& failure) const {
  platform::base::Status stored = fs_.ReplaceFile(file_, EncodeFailure(failure), PrivateReplace());
  if (!stored.ok()) LOG(WARNING) << "Remembering the failure failed: " << stored.error().message();
  return stored;
}

void FailureMemory::Forget() const {
  if (platform::base::Status removed = fs_.Remove(file_); !removed.ok()) {
    LOG(WARNING) << "Forgetting the last failure failed: " << removed.error().message();
  }
}

// Builds the error afresh from the record: of the stored notes only the reason survives, folded
// into one line. The end time uses the same constant as the check in Recall, so the two agree.
platform::base::Error FailureMemory::RememberedRejection(const Failure& failure) const {
  std::string line = "IAM rejected these credentials at " + Moment(failure.at);
  if (std::string_view reason = ReasonOf(failure.notes); !reason.empty()) {
    line += ": ";
    line += Shown(reason);
  }
  line +=
      "; they are not sent again before " + Moment(failure.at.AddSeconds(kRejectionWindowSeconds)) +
      " unless they change (to try at once, remove " + platform::base::EscapeControl(file_) + ")";
  return platform::base::Error(Shown(failure.message))
      .WithCode(platform::base::Error::Code::kUnauthenticated)
      .WithNote(std::move(line));
}

}  // namespace zeb::pkg::token
