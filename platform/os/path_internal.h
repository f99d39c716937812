// What the two twins of the path layer (path_posix.cpp, path_windows.cpp) give its OS-neutral
// part (path.cpp): the lexical steps whose rules differ by system. Not for use outside
// platform/os.
#pragma once

#include <string>
#include <string_view>

namespace zeb::platform::os::internal {

// The path with "//", "." and "x/.." elements collapsed and ".." above the root dropped, in the
// program's spelling (forward slashes); a final "/" is kept, and "" stays "".
std::string NormalPath(std::string_view path);
// Everything before the last element (a final "/" ends an empty last element); "" for a bare
// name, the root for the root.
std::string ParentPath(std::string_view path);
// The last element of a path without a final "/".
std::string FileName(std::string_view path);

}  // namespace zeb::platform::os::internal
