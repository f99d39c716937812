// The record of a failed fetch (failure.json beside token.json), through the calls the token path
// makes: the input is the record's bytes, read back by FailureMemory from a file, and also the body
// of an answer that refuses the credentials, remembered and then recalled.
// A damaged or foreign record is ignored and left as it is; a remembered rejection is recalled
// every time within its window, and rewriting it (to note who was told) keeps it as it was; what a
// record gives back never drives the terminal; IAM's reason survives its way through the file.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "pkg/token/failure.h"
#include "platform/os/file.h"

namespace {

namespace token = zeb::pkg::token;
using zeb::platform::base::Error;
using zeb::platform::timeutil::Instant;

// One directory for the whole run, in memory, removed when the run ends.
const std::string& Dir() {
  static const std::string* dir = [] {
    char name[] = "/dev/shm/zeb-failure-fuzz.XXXXXX";
    if (mkdtemp(name) == nullptr) zeb::fuzz::Fail("no directory for the record");
    atexit([] { std::filesystem::remove_all(Dir()); });
    return new std::string(name);
  }();
  return *dir;
}

std::string caller;

bool SameRecord(const token::Failure& a, const token::Failure& b) {
  return a.at == b.at && a.rejected == b.rejected && a.digest == b.digest &&
         a.message == b.message && a.notes == b.notes;
}

bool SameError(const Error& a, const Error& b) {
  return a.message() == b.message() && a.Notes() == b.Notes() &&
         a.Is(Error::Code::kUnauthenticated) == b.Is(Error::Code::kUnauthenticated);
}

bool DrivesTerminal(const Error& e) {
  bool drives = zeb::fuzz::HasTerminalControl(e.message());
  for (const std::string& note : e.Notes()) drives = drives || zeb::fuzz::HasTerminalControl(note);
  return drives;
}

std::string ReadRecord(const std::string& path) {
  zeb::platform::os::ReadOptions read;
  read.max_bytes = 1 << 20;
  auto data = zeb::platform::os::RealFileSystem().ReadFile(path, read);
  return data.ok() ? *data : "";
}

void Write(const std::string& path, std::string_view data) {
  zeb::platform::os::ReplaceOptions replace;
  replace.durable = false;
  if (!zeb::platform::os::RealFileSystem().ReplaceFile(path, data, replace).ok()) {
    zeb::fuzz::Fail("the record cannot be written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines::Get().Reset();
  const std::string_view text = zeb::fuzz::AsText(data, size);
  const token::Identity identity{"fz", "fz-salt", "fz-scope"};
  const std::string digest = token::CredentialDigest(identity);
  const std::string path = Dir() + "/" + token::kFailureFileName;
  // The run began waiting a minute before now.
  const Instant now{1706702700, 0, 0};  // 2024-01-31T12:05:00Z
  const Instant started = now.AddSeconds(-60);
  token::FailureMemory memory(Dir(), identity, zeb::platform::os::RealFileSystem(),
                              [] { return caller; });

  // Any bytes as the record.
  Write(path, text);
  caller = "100 1";
  const std::optional<token::Failure> record = token::DecodeFailure(text);
  const auto recalled = memory.Recall(started, now);
  if (!record || record->digest != digest || record->at.After(now)) {
    zeb::fuzz::Check(!recalled, "a damaged or foreign record was recalled");
    zeb::fuzz::Check(ReadRecord(path) == text, "a record that was ignored was rewritten");
  }
  if (recalled) {
    zeb::fuzz::Check(!DrivesTerminal(*recalled), "a recalled failure drives the terminal");
  }
  if (recalled && record->rejected) {
    zeb::fuzz::Check(recalled->Is(Error::Code::kUnauthenticated), "a rejection lost its code");
    const std::optional<token::Failure> told = token::DecodeFailure(ReadRecord(path));
    zeb::fuzz::Check(told && SameRecord(*told, *record) && told->told == caller,
                     "noting who was told changed the rejection");
    const auto again = memory.Recall(started, now);
    zeb::fuzz::Check(again && again->Is(Error::Code::kUnauthenticated) &&
                         again->message() == recalled->message(),
                     "a rejection was not recalled the second time");
  }

  // The input as IAM's refusal: what the run reports is what the next runs recall.
  caller = "200 2";
  const Error rejection = token::Rejection("Authentication failed", text);
  const Error reported = memory.Remember(rejection, now);
  caller = "300 3";
  const auto later = memory.Recall(now, now.AddSeconds(1));
  zeb::fuzz::Check(later && SameError(*later, reported),
                   "a remembered rejection reads back differently");
  memory.Forget();
  return 0;
}
