#include "platform/testing/testing.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zeb::platform::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/zeb-test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

LogCapture::LogCapture(int verbosity) : saved_(platform::log::CurrentOptions()) {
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

platform::timeutil::Instant At(const char* text) {
  auto t = platform::timeutil::ParseRFC3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : platform::timeutil::Instant{};
}

}  // namespace zeb::platform::testing
