// What the fuzz targets share: splitting an input into parts, a canned HTTP transport, a fixed
// clock, and quiet logging whose lines are kept for inspection.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/request.h"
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

// Answers every request with one response and keeps what the last request sent.
class CannedTransport : public platform::http::Transport {
 public:
  explicit CannedTransport(platform::http::Response response) : response_(std::move(response)) {}
  platform::base::Result<platform::http::Response> RoundTrip(
      platform::http::Request& req, const platform::http::TransportOptions& opts) override;
  // The request line, the headers and the body, as the last request would have sent them.
  const std::string& sent() const { return sent_; }

 private:
  platform::http::Response response_;
  std::string sent_;
};

class FixedClock : public platform::timeutil::Clock {
 public:
  explicit FixedClock(platform::timeutil::Instant now) : now_(now) {}
  platform::timeutil::Instant Now() const override { return now_; }

 private:
  platform::timeutil::Instant now_;
};

// Logging for a fuzz run: every verbosity on, nothing written to files or to standard error, and
// each message kept in memory until the next Reset.
class LogLines : public google::LogSink {
 public:
  static LogLines& Get();
  void Reset() { text_.clear(); }
  // All messages since the last Reset, one a line.
  const std::string& text() const { return text_; }

  void send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const struct ::tm* tm_time, const char* message, size_t message_len) override;

 private:
  LogLines();
  std::string text_;
};

}  // namespace zeb::fuzz
