// The operating system as the rest of the program sees it: environment, home directory, files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Where a component reads the environment from: GetEnv in the program, a table in tests.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The current user's home directory: the user database entry of the process's user ID, else
// HOME provided that HOME and USER are both non-empty.
platform::base::Result<std::string> HomeDir();
using HomeDirFunc = std::function<platform::base::Result<std::string>()>;

}  // namespace zeb::platform::os
