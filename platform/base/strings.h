#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::platform::base {

// Hexadecimal digits, for escapes, percent-encoding and digests.
inline constexpr char kLowerHex[] = "0123456789abcdef";
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Decodes the UTF-8 sequence at s[i] into *rune; returns its length, or 0 when it is not valid
// (overlong, a surrogate, beyond U+10FFFF, or cut short).
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune);

// printf-style formatting into a std::string. MinGW's g++ checks a "printf" format against the
// system's msvcrt, which lacks %zu; the Windows build formats with MinGW's C99 printf instead.
#ifdef __MINGW32__
#define ZEB_PRINTF_FORMAT gnu_printf
#else
#define ZEB_PRINTF_FORMAT printf
#endif
std::string Format(const char* fmt, ...) __attribute__((format(ZEB_PRINTF_FORMAT, 1, 2)));

// The most of one text that a message or a log line shows: a path is never longer, and an error
// page of any ordinary size fits whole; a longer text is cut, with a mark that says so.
inline constexpr size_t kMaxShownBytes = 4096;

// Whether the character may reach a terminal as it is: not a control character (C0, DEL, C1),
// not a line or paragraph separator, not an invisible format character (soft hyphen, byte order
// mark) and not a bidirectional control, which would make the text read differently from what
// it holds.
bool IsPrintableRune(char32_t r);

// Whether `s` is valid UTF-8 made only of printable characters.
bool IsPrintable(std::string_view s);

// Whether `s` is printable ASCII (0x20 to 0x7e) without a quote or a backslash: text that a JSON
// string holds as it is.
bool IsPlainJsonText(std::string_view s);

// A text in double quotes with backslash escapes for quotes, backslashes and non-printable
// characters; printable UTF-8 stays as it is and invalid bytes become \x escapes. At most
// kMaxShownBytes of escaped text; a longer one ends in "... (<n> bytes, cut)".
std::string Quote(std::string_view s);

// Text from outside (a server's answer, a path, a library's message) made safe and short enough
// for a terminal or a log line: the escapes and the cut of Quote, without the quotes; printable
// UTF-8, quotes and backslashes stay as they are.
std::string EscapeControl(std::string_view s);

std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLowerAscii(std::string_view s);

// Appends "<length>:<text>": a run of such items reads back one way only, whatever the texts hold.
void AppendLengthPrefixed(std::string& out, std::string_view text);

// `s` without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace zeb::platform::base
