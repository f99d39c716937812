/*
 * Helpers that turn fuzz input into lines or HTTP answers and scan output for control bytes.
 * ParseResponse eats its view from the front, so what remains after the headers is the body. Log
 * text gathers in one process-wide sink.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>

namespace zeb::fuzz {

void Fail(std::string_view what) {
  fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  abort();
}

// A final line feed adds no empty piece: "a\n\nb\n" gives "a", "" and "b".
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
  // Stops at the first non-digit, so "20x" reads as 20; the four-character cap keeps a long digit
  // run from overflowing the int.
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

platform::base::Result<platform::http::Response> CannedAnswer(std::string_view text) {
  platform::http::Response resp = ParseResponse(text);
  if (resp.status < 100) return platform::base::Error("connection reset by peer");
  return resp;
}

bool HasTerminalControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass as below 0x20 without this
    // cast.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) return true;
  }
  return false;
}

LogLines& LogLines::Get() {
  // Never deleted, so the registered sink outlives static destructors that may still log.
  static LogLines* lines = new LogLines();
  return *lines;
}

LogLines::LogLines() {
  platform::log::Options options;
  options.write_lines = false;
  options.verbosity = 10;
  platform::log::Configure(options);
  platform::log::AddSink(this);
}

void LogLines::Send(platform::log::Severity, std::string_view, int, std::string_view message) {
  text_.append(message);
  text_ += '\n';
}

}  // namespace zeb::fuzz
