// The console of Windows: the answer is read with its echo turned off through the console mode.
#include <windows.h>

#include "platform/base/strings.h"
#include "platform/os/terminal.h"
#include "platform/os/wide_text.h"

namespace zeb::platform::os {

platform::base::Result<std::string> ReadSecretLine(std::string_view question, size_t max_bytes) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) {
    return platform::base::Error("standard input is not a terminal");
  }
  if (!::SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    return platform::base::Error("cannot turn the echo off on standard input: " +
                                 SystemErrorText(::GetLastError()));
  }
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  ::WriteFile(err, question.data(), static_cast<DWORD>(question.size()), &written, nullptr);
  std::wstring line;
  bool ended = false;
  platform::base::Status outcome = platform::base::OkStatus();
  while (!ended) {
    wchar_t buf[256];
    DWORD n = 0;
    if (!::ReadConsoleW(in, buf, 256, &n, nullptr)) {
      outcome = platform::base::Error("read standard input: " + SystemErrorText(::GetLastError()));
      break;
    }
    if (n == 0) {
      outcome = platform::base::Error("no answer was typed (end of input)");
      break;
    }
    std::wstring_view got(buf, n);
    if (size_t end = got.find(L'\n'); end != std::wstring_view::npos) {
      got = got.substr(0, end);
      ended = true;
    }
    line.append(got);
    if (line.size() > max_bytes) {
      outcome = platform::base::Error(
          platform::base::Format("the answer is longer than %zu bytes", max_bytes));
      break;
    }
  }
  ::SetConsoleMode(in, mode);
  ::WriteFile(err, "\r\n", 2, &written, nullptr);
  if (!outcome.ok()) return outcome.error();
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string answer = Narrow(line);
  if (answer.size() > max_bytes) {
    return platform::base::Error(
        platform::base::Format("the answer is longer than %zu bytes", max_bytes));
  }
  return answer;
}

}  // namespace zeb::platform::os
