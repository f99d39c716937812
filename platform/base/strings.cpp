#include "platform/base/strings.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zeb::platform::base {

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf only measures and uses up ap, so the second needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating NUL, which needs one more byte and is cut off again
    // below. An empty or failed result leaves the string empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

// Decodes the character at byte i, which must be less than s.size(), and returns its length in
// bytes, or 0 for invalid UTF-8, in which case *rune is untouched. The bytes C3 A9 give 0x03, then
// (0x03 << 6) | 0x29 = 0xE9, with length 2.
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t len;
  char32_t r;
  if (c < 0x80) {
    *rune = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    r = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence that is cut
  // short.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // The smallest value that needs each length, indexed by length. It rejects overlong forms: C0 80
  // decodes to 0, below 0x80. Values above 0x10FFFF and surrogates are no characters either.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  // The soft hyphen, the byte order mark and the line and paragraph separators are invisible or
  // break lines.
  if (r == 0xAD || r == 0xFEFF || (r >= 0x2028 && r <= 0x2029)) return false;
  // Bidirectional controls: the Arabic letter mark, the left-to-right and right-to-left marks,
  // the embeddings, overrides and isolates.
  if (r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2066 && r <= 0x2069)) {
    return false;
  }
  return true;
}

// True for an empty string, false for invalid UTF-8. Plain ASCII is handled without decoding.
bool IsPrintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    char32_t r = 0;
    const size_t len = DecodeRune(s, i, &r);
    if (len == 0 || !IsPrintableRune(r)) return false;
    i += len;
  }
  return true;
}

bool IsPlainJsonText(std::string_view s) {
  // Eight bytes at a time (the cache hit reads a token and writes it out again): a byte with
  // the high bit set, one below 0x20, DEL, '"' or '\\' in the word makes it fail.
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, sizeof x);
    // (x - 0x20 in each byte) & ~x & highs: some byte below 0x20, exact since no byte of a word
    // without one borrows.
    const uint64_t bad = (x & kHighs) | ((x - 0x20 * kOnes) & ~x & kHighs) |
                         has_zero(x ^ (0x7f * kOnes)) | has_zero(x ^ ('"' * kOnes)) |
                         has_zero(x ^ ('\\' * kOnes));
    if (bad != 0) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

namespace {

// The escape of one character: false when it is shown as it is.
bool EscapeRune(char32_t r, bool quotes, std::string& escape) {
  switch (r) {
    case '"':
      escape = quotes ? "\\\"" : "";
      break;
    case '\\':
      escape = quotes ? "\\\\" : "";
      break;
    case '\a':
      escape = "\\a";
      break;
    case '\b':
      escape = "\\b";
      break;
    case '\f':
      escape = "\\f";
      break;
    case '\n':
      escape = "\\n";
      break;
    case '\r':
      escape = "\\r";
      break;
    case '\t':
      escape = "\\t";
      break;
    case '\v':
      escape = "\\v";
      break;
    default:
      if (IsPrintableRune(r)) {
        escape.clear();
      } else if (r < 0x80) {
        escape = Format("\\x%02x", static_cast<unsigned>(r));
      } else if (r < 0x10000) {
        escape = Format("\\u%04x", static_cast<unsigned>(r));
      } else {
        escape = Format("\\U%08x", static_cast<unsigned>(r));
      }
  }
  return !escape.empty();
}

// Appends `s` with backslash escapes for non-printable characters and invalid bytes (with
// `quotes` also for the double quote and the backslash), at most kMaxShownBytes of it. Returns
// false when it was cut.
bool AppendEscaped(std::string& out, std::string_view s, bool quotes) {
  // The limit counts bytes written, escapes included, and starts from what out already holds, so
  // the opening quote from Quote is not counted.
  const size_t limit = out.size() + kMaxShownBytes;
  std::string escape;
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t len = DecodeRune(s, i, &r);
    std::string_view piece;
    if (len == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one. The cast keeps a byte
      // such as 0xFF from being printed as a negative int.
      escape = Format("\\x%02x", static_cast<unsigned char>(s[i]));
      piece = escape;
      len = 1;
    } else if (EscapeRune(r, quotes, escape)) {
      piece = escape;
    } else {
      piece = s.substr(i, len);
    }
    // A piece goes in whole or not at all, so a cut never splits an escape or a multi-byte
    // character.
    if (out.size() + piece.size() > limit) return false;
    out += piece;
    i += len;
  }
  return true;
}

std::string CutMark(size_t size) { return Format("... (%zu bytes, cut)", size); }

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  const bool whole = AppendEscaped(out, s, /*quotes=*/true);
  out += '"';
  // The mark follows the closing quote, so it cannot be taken for part of the text, and gives the
  // full size of the input.
  if (!whole) out += CutMark(s.size());
  return out;
}

std::string EscapeControl(std::string_view s) {
  std::string out;
  out.reserve(std::min(s.size(), kMaxShownBytes));
  if (!AppendEscaped(out, s, /*quotes=*/false)) out += CutMark(s.size());
  return out;
}

// Gives one part more than there are separators and keeps empty ones: "a..b" split at '.' gives
// "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 passes through intact.
std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void AppendLengthPrefixed(std::string& out, std::string_view text) {
  // The length as std::to_string writes it and the colon, without a string of their own.
  char head[24];
  char* end = std::to_chars(head, head + sizeof head - 1, text.size()).ptr;
  *end++ = ':';
  out.append(head, static_cast<size_t>(end - head));
  out += text;
}

// The result points into the caller's text and must not outlive it.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

}  // namespace zeb::platform::base
