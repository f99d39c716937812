/*
 * Turns RFC 3339 text into an instant, printing the parse error and aborting on bad text, so
 * callers need no error check.
 */
#include "platform/testing/fake_clock.h"

#include <stdio.h>
#include <stdlib.h>

namespace zeb::platform::testing {

platform::timeutil::Instant At(const char* text) {
  auto t = platform::timeutil::ParseRFC3339(text);
  if (!t.ok()) {
    fprintf(stderr, "At: %s\n", t.error().message().c_str());
    abort();
  }
  return *t;
}

}  // namespace zeb::platform::testing
