// POSIX paths are bytes, the program's UTF-8 as it is.
#include "platform/os/fs_path.h"

namespace zeb::platform::os {

std::optional<std::filesystem::path> FsPath(std::string_view utf8) {
  return std::filesystem::path(utf8);
}

std::string PathText(const std::filesystem::path& path) { return path.native(); }

std::string GenericPathText(const std::filesystem::path& path) { return path.generic_string(); }

}  // namespace zeb::platform::os
