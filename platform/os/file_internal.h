// What the two twins of the file layer (file_posix.cpp, file_windows.cpp) give its OS-neutral
// part (file.cpp). Not for use outside platform/os.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/file.h"

namespace zeb::platform::os::internal {

// Opens `path` as `options` say, not inherited by child processes.
std::error_code OpenFile(const std::string& path, const OpenOptions& options, Fd* out);
// `size` bytes from the system's random source.
std::error_code RandomBytes(unsigned char* out, size_t size);
// A hard link `to` of `from`.
std::error_code HardLink(const std::string& from, const std::string& to);
// Whether the open file is a regular file.
bool IsRegular(const Fd& fd);
// What the open file is (the owner and permissions are left out on Windows).
std::error_code StatOpen(const Fd& fd, FileInfo* info);
// Reads up to `size` bytes; `*got` 0 at the end.
std::error_code ReadSome(const Fd& fd, char* buf, size_t size, size_t* got);
// Removes a file the object no longer needs, without asking the fault seam.
void RemoveQuietly(const std::string& path);
// Appends the names of what the directory `path` holds, "." and ".." left out; on an error, the
// names read before it.
std::error_code ListNames(const std::string& path, std::vector<std::string>* names);
// Removes `path` and, for a directory, all it holds, never following a link; a missing path is
// no error. Stops at the first error.
std::error_code RemoveTree(const std::string& path);

}  // namespace zeb::platform::os::internal
