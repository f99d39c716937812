#include "platform/testing/testing.h"

namespace zeb::platform::testing {

LogCapture::LogCapture(int verbosity) : saved_verbosity_(FLAGS_v) {
  FLAGS_v = verbosity;
  google::AddLogSink(this);
}

LogCapture::~LogCapture() {
  google::RemoveLogSink(this);
  FLAGS_v = saved_verbosity_;
}

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int,
                      const google::LogMessageTime&, const char* message, size_t length) {
  std::lock_guard<std::mutex> guard(mu_);
  lines_.push_back({severity, std::string(message, length)});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::Texts(google::LogSeverity severity) const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    if (l.severity == severity) out.push_back(l.text);
  }
  return out;
}

bool LogCapture::Has(google::LogSeverity severity, const std::string& text) const {
  for (const auto& l : Lines()) {
    if (l.severity == severity && l.text == text) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(mu_);
  lines_.clear();
}

}  // namespace zeb::platform::testing
