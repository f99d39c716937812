// RFC 3339 instants: parsing any text, and a parsed instant's round trip through its text form.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/timeutil/instant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = zeb::platform::timeutil::ParseRFC3339(zeb::fuzz::AsText(data, size));
  if (!parsed.ok()) return 0;
  const zeb::platform::timeutil::Instant t = *parsed;
  zeb::fuzz::Check(t.nanos >= 0 && t.nanos <= 999999999, "fraction out of range");
  zeb::fuzz::Check(t.offset_seconds > -86400 && t.offset_seconds < 86400, "offset out of range");

  // A parsed year has four digits in the instant's own offset, so the text form can hold it.
  auto text = zeb::platform::timeutil::FormatRFC3339(t);
  zeb::fuzz::Check(text.ok(), "a parsed instant cannot be formatted");
  auto again = zeb::platform::timeutil::ParseRFC3339(*text);
  zeb::fuzz::Check(again.ok(), "a formatted instant does not parse");
  zeb::fuzz::Check(*again == t, "the round trip changed the instant or its offset");
  auto text_again = zeb::platform::timeutil::FormatRFC3339(*again);
  zeb::fuzz::Check(text_again.ok() && *text_again == *text, "formatting is not stable");

  (void)zeb::platform::timeutil::FormatLong(t);
  (void)zeb::platform::timeutil::FormatLong(t.AddSeconds(30 * 60));
  const zeb::platform::timeutil::Civil c = zeb::platform::timeutil::ToCivil(t);
  zeb::fuzz::Check(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour < 24 &&
                       c.minute < 60 && c.second < 60,
                   "civil fields out of range");
  return 0;
}
