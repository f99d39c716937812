// Asking the person at the terminal for a secret.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::os {

// Writes `question` to standard error and reads one line from standard input, a terminal, with
// its echo off; the terminal's settings come back however the read ends. The answer (without its
// line end) is at most `max_bytes`. End of input is an error; a user's signal (Ctrl-C) ends the
// process once the terminal is restored.
platform::base::Result<std::string> ReadSecretLine(std::string_view question, size_t max_bytes);

}  // namespace zeb::platform::os
