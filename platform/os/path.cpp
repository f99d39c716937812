#include "platform/os/path.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/os/path_internal.h"

namespace zeb::platform::os {

namespace {

// True when CleanPath would return `path` unchanged: no empty, "." or ".." element and no final
// slash. Paths are nearly always clean already, and this look costs far less than building the
// normal form (a cache hit joins three paths).
bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  // An inner empty element shows up as end == start: in "a//b" the second round starts at 2 and
  // finds a slash there.
  for (size_t start = path[0] == '/' ? 1 : 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view elem = path.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  std::string out = internal::NormalPath(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  size_t size = elems.size();
  for (std::string_view e : elems) size += e.size();
  joined.reserve(size);
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // A clean result is returned as it is, not copied.
  if (joined.empty() || IsClean(joined)) return joined;
  return CleanPath(joined);
}

std::string Dir(std::string_view path) { return CleanPath(internal::ParentPath(path)); }

std::string Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return path.empty() ? "." : "/";
  return internal::FileName(path);
}

}  // namespace zeb::platform::os
