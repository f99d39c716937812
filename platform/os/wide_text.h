// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16 in the wide calls, and
// the system's own words for an error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeb::platform::os {

// Nothing when `text` is not valid UTF-8.
std::optional<std::wstring> Widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);
// The system's message for a Windows error code (GetLastError), escaped for showing, with the
// code: "Element not found. (error 1168)".
std::string SystemErrorText(unsigned long code);

}  // namespace zeb::platform::os
