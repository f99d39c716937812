// A URL parser for the generic syntax of RFC 3986, with the usual web-client leniencies.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::url {

struct Url {
  std::string scheme;
  std::string opaque;     // the part after "scheme:" when it does not start with "/"
  std::string userinfo;   // as written, without "@"
  std::string host;       // host or host:port
  std::string path;       // decoded
  std::string raw_path;   // the path as written, when that differs from the default encoding
  std::string raw_query;  // the encoded text after "?", without "?"
  std::string fragment;   // decoded, without "#"
  bool force_query = false;

  // The path in its escaped form.
  std::string EscapedPath() const;
  std::string String() const;
};

// Errors read `parse "<text>": <reason>`.
platform::base::Result<Url> Parse(std::string_view text);

// A URL as text, fit for an error or log line: the password of its user information (the text
// between the first ":" and the "@" that ends it) is replaced by "xxxxx". The text need not parse:
// a password holding a "/" that should have been escaped is masked all the same, up to the first
// "@" after it.
std::string MaskCredentials(std::string_view text);

}  // namespace zeb::platform::url
