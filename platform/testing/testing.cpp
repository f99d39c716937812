/*
 * Swaps the log settings for quiet ones and registers itself as a sink for its lifetime, so that
 * log messages gather in memory, guarded by mu_. The query methods work on the copy that Lines()
 * takes.
 */
#include "platform/testing/testing.h"

namespace zeb::platform::testing {

LogCapture::LogCapture(int verbosity) : saved_(platform::log::CurrentOptions()) {
  // Starting from the saved options leaves the other settings as they were.
  platform::log::Options options = saved_;
  options.verbosity = verbosity;
  options.write_lines = false;
  platform::log::Configure(options);
  platform::log::AddSink(this);
}

LogCapture::~LogCapture() {
  platform::log::RemoveSink(this);
  platform::log::Configure(saved_);
}

void LogCapture::Send(platform::log::Severity severity, std::string_view, int,
                      std::string_view message) {
  std::lock_guard<std::mutex> guard(mu_);
  lines_.push_back({severity, std::string(message)});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> out;
  // Lines() locks mu_ itself, and std::mutex is not recursive, so the methods that call it must
  // not hold the lock.
  for (const auto& l : Lines()) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::Texts(platform::log::Severity severity) const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    if (l.severity == severity) out.push_back(l.text);
  }
  return out;
}

bool LogCapture::Has(platform::log::Severity severity, const std::string& text) const {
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
