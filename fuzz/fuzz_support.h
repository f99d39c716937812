// What the fuzz targets share: splitting an input into parts, canned HTTP answers, and quiet
// logging whose lines are kept for inspection. The clock is platform/testing's FakeClock.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/request.h"
#include "platform/log/log.h"
#include "platform/timeutil/instant.h"

namespace zeb::fuzz {

// Stops the run with a message; libFuzzer reports the input as a crash.
[[noreturn]] void Fail(std::string_view what);

inline void Check(bool ok, std::string_view what) {
  if (!ok) Fail(what);
}

// Takes the first line off `text` (without its line feed) and returns it.
inline std::string_view TakeLine(std::string_view& text) {
  size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of a text between line feeds; an empty text has no pieces.
std::vector<std::string> Lines(std::string_view text);

// An HTTP answer in the form
//   <status>\n<Name>: <value>\n...\n\n<body>
// A status that is not a number reads as 0; a header line without ":" is skipped.
platform::http::Response ParseResponse(std::string_view text);

// The answer of a fake transport (platform/testing/fake_transport.h) for ParseResponse's text: a
// status outside 100..999 stands for a failed exchange, as the real transport reports it.
platform::base::Result<platform::http::Response> CannedAnswer(std::string_view text);

// True when `text` holds a byte that could drive a terminal: ESC, CR, BEL or another control
// character other than a line feed or a tab.
bool HasTerminalControl(std::string_view text);

// Logging for a fuzz run: every verbosity on, nothing written to files or to standard error, and
// each message kept in memory until the next Reset.
class LogLines : public platform::log::Sink {
 public:
  static LogLines& Get();
  void Reset() { text_.clear(); }
  // All messages since the last Reset, one a line.
  const std::string& text() const { return text_; }

  void Send(platform::log::Severity severity, std::string_view file, int line,
            std::string_view message) override;

 private:
  LogLines();
  std::string text_;
};

}  // namespace zeb::fuzz
