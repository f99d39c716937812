// Windows paths are UTF-16: built from the wide form, never from libstdc++'s narrow one (the ANSI
// code page).
#include "platform/os/fs_path.h"

#include "platform/os/wide_text.h"

namespace zeb::platform::os {

std::optional<std::filesystem::path> FsPath(std::string_view utf8) {
  std::optional<std::wstring> wide = Widen(utf8);
  if (!wide) return std::nullopt;
  return std::filesystem::path(std::move(*wide));
}

std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string GenericPathText(const std::filesystem::path& path) {
  return Narrow(path.generic_wstring());
}

}  // namespace zeb::platform::os
