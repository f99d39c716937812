// A clock that stands where the test sets it.
#pragma once

#include "platform/timeutil/instant.h"

namespace zeb::platform::testing {

class FakeClock : public platform::timeutil::Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(platform::timeutil::Instant now) : now(now) {}
  platform::timeutil::Instant Now() const override { return now; }
  void Set(platform::timeutil::Instant t) { now = t; }

  platform::timeutil::Instant now;
};

// A moment given as RFC 3339 text; text that does not parse stops the test program.
platform::timeutil::Instant At(const char* text);

}  // namespace zeb::platform::testing
