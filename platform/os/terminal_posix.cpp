#include "platform/os/terminal.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <system_error>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/os.h"
#include "platform/os/signals.h"

namespace zeb::platform::os {

namespace {

// Puts the terminal's settings back when it goes.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    set_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (set_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool Set() const { return set_; }

 private:
  int fd_;
  struct termios saved_ {};
  bool set_ = false;
};

}  // namespace

platform::base::Result<std::string> ReadSecretLine(std::string_view question, size_t max_bytes) {
  if (!StandardInputIsTerminal()) {
    return platform::base::Error("standard input is not a terminal");
  }
  // Declared first, so that a signal is raised again only after the terminal is restored; the
  // read is not restarted after it.
  DeferredTermination deferred(DeferredTermination::Calls::kInterrupted);
  std::string answer;
  platform::base::Status outcome = platform::base::OkStatus();
  {
    EchoOff echo_off(STDIN_FILENO);
    if (!echo_off.Set()) {
      return SystemError("turn the echo off on", "standard input",
                         std::error_code(errno, std::generic_category()));
    }
    (void)WriteAll(STDERR_FILENO, question);
    bool line_end = false;
    while (!line_end && !DeferredTermination::Arrived()) {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        outcome =
            SystemError("read", "standard input", std::error_code(errno, std::generic_category()));
        break;
      }
      if (n == 0) {
        outcome = platform::base::Error("no answer was typed (end of input)");
        break;
      }
      std::string_view got(buf, static_cast<size_t>(n));
      if (size_t end = got.find('\n'); end != std::string_view::npos) {
        got = got.substr(0, end);
        line_end = true;
      }
      if (answer.size() + got.size() > max_bytes) {
        outcome = platform::base::Error(
            platform::base::Format("the answer is longer than %zu bytes", max_bytes));
        break;
      }
      answer.append(got);
    }
    (void)WriteAll(STDERR_FILENO, "\n");  // the line end that was not echoed
  }
  if (DeferredTermination::Arrived()) return platform::base::Error("interrupted");
  if (!outcome.ok()) return outcome.error();
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

}  // namespace zeb::platform::os
