// std::filesystem::path for the program's paths, which are UTF-8. The narrow forms of
// std::filesystem (a path built from a std::string, `.string()`) are UTF-8 on POSIX but the ANSI
// code page on Windows, which would turn C:\Users\José into another name; every path handed to
// std::filesystem or taken from it goes through these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeb::platform::os {

// Nothing when `utf8` is not UTF-8 and the system's paths are UTF-16 (Windows): no file has
// that name there.
std::optional<std::filesystem::path> FsPath(std::string_view utf8);
// The path in UTF-8, with the system's separators.
std::string PathText(const std::filesystem::path& path);
// The path in UTF-8, with forward slashes.
std::string GenericPathText(const std::filesystem::path& path);

}  // namespace zeb::platform::os
