// The operating system as the rest of the program sees it: environment, home directory, files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::os {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Where a component reads the environment from: GetEnv in the program, a table in tests.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The current user's home directory: the user database entry of the process's user ID, else
// HOME provided that HOME and USER are both non-empty.
platform::base::Result<std::string> HomeDir();
using HomeDirFunc = std::function<platform::base::Result<std::string>()>;

// The file operations of RealFileSystem() (platform/os/file_system.h).
platform::base::Result<std::string> ReadFile(const std::string& path, int* errnum = nullptr);
platform::base::Status MkdirAll(const std::string& path, mode_t mode);
platform::base::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// The file a path names, following symbolic links, so that replacing it keeps the links (a
// kubeconfig linked from elsewhere stays a link). A dangling link names its target.
std::string ResolveLinks(const std::string& path);

// Joins path elements with "/", skipping empty ones, and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> elems);
// Lexical clean-up as in Plan 9: collapses "//", "." and "x/.." elements.
std::string CleanPath(std::string_view path);
std::string Dir(std::string_view path);
std::string Base(std::string_view path);

// An error from a failed system call, worded "<op> <path>: <reason>".
platform::base::Error ErrnoError(std::string_view op, std::string_view path, int err);

}  // namespace zeb::platform::os
