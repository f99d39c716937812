#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeb::platform::base {

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A text in double quotes with backslash escapes for quotes, backslashes and non-printable
// characters; printable UTF-8 stays as it is and invalid bytes become \x escapes.
std::string Quote(std::string_view s);

std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLowerAscii(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

}  // namespace zeb::platform::base
