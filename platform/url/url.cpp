#include "platform/url/url.h"

#include <algorithm>

#include "platform/base/strings.h"

namespace zeb::platform::url {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexVal(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool ShouldEscapePath(unsigned char c) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

// Host characters allowed besides letters and digits (sub-delims, ":" and brackets, "%").
bool ValidHostChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
      return true;
    default:
      return static_cast<unsigned char>(c) >= 0x80;
  }
}

platform::base::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return platform::base::Error("invalid URL escape " + platform::base::Quote(s.substr(i, 3)));
      }
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (ShouldEscapePath(c)) {
      out += '%';
      out += platform::base::kUpperHex[c >> 4];
      out += platform::base::kUpperHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

platform::base::Status ParseHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return platform::base::Error("missing ']' in host");
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') {
      return platform::base::Error("invalid port " + platform::base::Quote(port) + " after host");
    }
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
  }
  if (!port.empty()) {
    for (size_t i = 1; i < port.size(); ++i) {
      if (!IsDigit(port[i]))
        return platform::base::Error("invalid port " + platform::base::Quote(port) + " after host");
    }
  }
  for (char c : host) {
    if (!ValidHostChar(c)) {
      return platform::base::Error(
          "invalid character " + platform::base::Quote(std::string_view(&c, 1)) + " in host name");
    }
  }
  auto decoded = Unescape(host);
  if (!decoded.ok()) return decoded.error();
  return platform::base::OkStatus();
}

}  // namespace

std::string MaskCredentials(std::string_view text) {
  size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  size_t at = text.substr(0, end).rfind('@');
  const size_t colon = text.find(':', start);
  if (at == std::string_view::npos || at < start) {
    // No "@" before the path. A password holding an unescaped "/" still ends at the first "@"
    // after it, unless the ":" starts a port.
    at = text.find('@', end);
    const std::string_view after_colon =
        colon < end ? text.substr(colon + 1, end - colon - 1) : std::string_view();
    const bool port = !after_colon.empty() &&
                      after_colon.find_first_not_of("0123456789") == std::string_view::npos;
    if (at == std::string_view::npos || port ||
        text.substr(0, at).find_first_of("?#", end) != std::string_view::npos) {
      return std::string(text);
    }
  }
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "xxxxx" + std::string(text.substr(at));
}

platform::base::Result<Url> Parse(std::string_view text) {
  auto fail = [&](const std::string& reason) {
    return platform::base::Error("parse " + platform::base::Quote(text) + ": " + reason);
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  Url u;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    auto frag = Unescape(rest.substr(hash + 1));
    if (!frag.ok()) return fail(frag.error().message());
    u.fragment = *frag;
    rest = rest.substr(0, hash);
  }
  if (rest == "*") {
    // Not `= "*"`: g++ 12 at -O3 reports a false -Wrestrict overlap for that assignment.
    u.path.assign(1, '*');
    return u;
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = platform::base::ToLowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    if (u.raw_query.empty()) u.force_query = true;
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest[0] != '/' && !u.scheme.empty()) {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty()) {
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (slash != std::string_view::npos) authority = authority.substr(0, slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    platform::base::Status hs = ParseHost(authority);
    if (!hs.ok()) return fail(hs.error().message());
    u.host = std::string(authority);
  }
  auto path = Unescape(rest);
  if (!path.ok()) return fail(path.error().message());
  u.path = *path;
  if (PathEscape(u.path) != rest) u.raw_path = std::string(rest);
  return u;
}

std::string Url::EscapedPath() const {
  if (!raw_path.empty()) {
    auto decoded = Unescape(raw_path);
    if (decoded.ok() && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return PathEscape(path);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    bool authority = false;
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) {
        out += "//";
        authority = true;
      }
      if (!userinfo.empty()) out += userinfo + "@";
      out += host;
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // A path that starts with "//" would read back as an authority: give it an empty one.
    if (!authority && p.starts_with("//")) out += "//";
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) {
    // Two appends rather than `"#" + ...`, for the same false -Wrestrict report.
    out += '#';
    out += PathEscape(fragment);
  }
  return out;
}

}  // namespace zeb::platform::url
