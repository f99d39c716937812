#include "fuzz/fuzz_support.h"

#include <cstdio>

namespace zeb::fuzz {

void Fail(std::string_view what) {
  fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  abort();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

platform::http::Response ParseResponse(std::string_view text) {
  platform::http::Response resp;
  std::string_view status = TakeLine(text);
  for (char c : status.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    resp.status = resp.status * 10 + (c - '0');
  }
  while (!text.empty()) {
    std::string_view line = TakeLine(text);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    resp.header.Add(line.substr(0, colon), std::string(value));
  }
  resp.body = std::string(text);
  return resp;
}

platform::base::Result<platform::http::Response> CannedTransport::RoundTrip(
    platform::http::Request& req, const platform::http::TransportOptions&) {
  sent_ = req.method + " " + req.url.String() + "\n" + req.header.Render() + "\n";
  if (req.body) {
    auto body = platform::http::ReadAll(*req.body);
    if (!body.ok()) return body.error();
    sent_ += *body;
  }
  // A status outside 100..999 stands for a failed exchange, as the real transport reports it.
  if (response_.status < 100) {
    return platform::base::Error(req.method + " " + req.url.String() +
                                 ": connection reset by peer");
  }
  return response_;
}

LogLines& LogLines::Get() {
  static LogLines* lines = new LogLines();
  return *lines;
}

LogLines::LogLines() {
  google::InitGoogleLogging("fuzz");
  for (int s = 0; s < google::NUM_SEVERITIES; ++s) google::SetLogDestination(s, "");
  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = false;
  FLAGS_stderrthreshold = google::NUM_SEVERITIES;
  FLAGS_v = 10;
  google::AddLogSink(this);
}

void LogLines::send(google::LogSeverity, const char*, const char*, int, const struct ::tm*,
                    const char* message, size_t message_len) {
  text_.append(message, message_len);
  text_ += '\n';
}

}  // namespace zeb::fuzz
