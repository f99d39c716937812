// The URL parser: any text, and the text form of a parsed URL, which must read back as the same
// URL and the same text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto u = zeb::platform::url::Parse(zeb::fuzz::AsText(data, size));
  if (!u.ok()) {
    zeb::fuzz::Check(u.error().message().rfind("parse \"", 0) == 0, "an error without its prefix");
    return 0;
  }
  (void)u->EscapedPath();
  const std::string text = u->String();
  auto again = zeb::platform::url::Parse(text);
  zeb::fuzz::Check(again.ok(), "the text form of a parsed URL does not parse");
  zeb::fuzz::Check(again->scheme == u->scheme && again->opaque == u->opaque &&
                       again->userinfo == u->userinfo && again->host == u->host &&
                       again->path == u->path && again->raw_query == u->raw_query &&
                       again->fragment == u->fragment,
                   "the text form reads back as another URL");
  zeb::fuzz::Check(again->String() == text, "the text form is not stable");
  return 0;
}
