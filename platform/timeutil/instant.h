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

  int64_t unixSeconds = kZeroUnix;
  int32_t nanos = 0;          // 0 .. 999999999
  int32_t offsetSeconds = 0;  // east of UTC

  static Instant FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset = 0) {
    return Instant{seconds, nanos, offset};
  }

  bool IsZero() const { return unixSeconds == kZeroUnix && nanos == 0; }
  Instant UTC() const { return Instant{unixSeconds, nanos, 0}; }
  Instant AddSeconds(int64_t s) const { return Instant{unixSeconds + s, nanos, offsetSeconds}; }
  // To the nearest whole second; a half second goes up.
  Instant RoundToSecond() const {
    return Instant{unixSeconds + (nanos >= 500000000 ? 1 : 0), 0, offsetSeconds};
  }
  // Same moment, whatever the offsets.
  bool SameMoment(const Instant& o) const {
    return unixSeconds == o.unixSeconds && nanos == o.nanos;
  }
  bool After(const Instant& o) const {
    return unixSeconds > o.unixSeconds || (unixSeconds == o.unixSeconds && nanos > o.nanos);
  }
  bool operator==(const Instant&) const = default;
};

// Parses "2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm)".
platform::base::Result<Instant> ParseRFC3339(std::string_view text);

// RFC 3339 with the fraction only when not zero (trailing zeros dropped) and "Z" for offset zero.
// Fails for years outside 0..9999, which the text form cannot hold.
platform::base::Result<std::string> FormatRFC3339(const Instant& t);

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
