#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace zeb::pkg::util {

// Writes the message and a newline on standard error and ends the process with status 1.
// Buffered log lines are flushed first, so that log files explain the failure.
[[noreturn]] void Fatal(const platform::base::Error& err);
[[noreturn]] void Fatal(std::string_view message);

}  // namespace zeb::pkg::util
