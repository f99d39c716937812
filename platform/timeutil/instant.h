// An instant that keeps the UTC offset in which it was received, with RFC 3339 text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::timeutil {

struct Instant {
  // Seconds since 1970-01-01T00:00:00Z. The zero instant is the first instant of year 1, UTC.
  static constexpr int64_t kZeroUnix = -62135596800;

  int64_t unix_seconds = kZeroUnix;
  int32_t nanos = 0;           // 0 .. 999999999
  int32_t offset_seconds = 0;  // east of UTC

  bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }
  Instant UTC() const { return Instant{unix_seconds, nanos, 0}; }
  Instant AddSeconds(int64_t s) const { return Instant{unix_seconds + s, nanos, offset_seconds}; }
  // To the nearest whole second; a half second goes up.
  Instant RoundToSecond() const {
    return Instant{unix_seconds + (nanos >= 500000000 ? 1 : 0), 0, offset_seconds};
  }
  bool After(const Instant& o) const {
    return unix_seconds > o.unix_seconds || (unix_seconds == o.unix_seconds && nanos > o.nanos);
  }
  bool operator==(const Instant&) const = default;
};

// Parses "2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm)".
platform::base::Result<Instant> ParseRFC3339(std::string_view text);

// RFC 3339 with the fraction only when not zero (trailing zeros dropped) and "Z" for offset zero.
// Fails for years outside 0..9999, which the text form cannot hold.
platform::base::Result<std::string> FormatRFC3339(const Instant& t);
// The same text appended to `out`, which a failure leaves as it was.
platform::base::Status AppendRFC3339(std::string& out, const Instant& t);

// "2006-01-02 15:04:05.999999999 -0700 MST": the fraction only when not zero; the zone
// abbreviation is "UTC" at offset zero and the numeric offset otherwise.
std::string FormatLong(const Instant& t);

// The date-time fields of an instant in its own offset.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
Civil ToCivil(const Instant& t);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant Now() const = 0;
};

// The system clock, in UTC.
const Clock& SystemClock();

}  // namespace zeb::platform::timeutil
