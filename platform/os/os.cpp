#include "platform/os/os.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <memory>

#include "platform/base/strings.h"

namespace zeb::platform::os {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

platform::base::Result<std::string> HomeDir() {
  // An entry nearly always fits a small buffer on the stack, whose pages the process has touched
  // already; a longer one is read again into larger ones, up to a bound.
  constexpr size_t kMaxBufferSize = 1 << 20;
  char small[1024];
  std::unique_ptr<char[]> large;
  char* buf = small;
  size_t size = sizeof small;
  passwd pw{};
  passwd* found = nullptr;
  int err = 0;
  while ((err = getpwuid_r(getuid(), &pw, buf, size, &found)) == ERANGE && size < kMaxBufferSize) {
    size *= 4;
    large = std::make_unique_for_overwrite<char[]>(size);
    buf = large.get();
  }
  if (err == 0 && found != nullptr) return std::string(found->pw_dir ? found->pw_dir : "");
  auto home = GetEnv("HOME");
  auto user = GetEnv("USER");
  if (home && !home->empty() && user && !user->empty()) return *home;
  return platform::base::Error(
      platform::base::Format("user: unknown userid %u", static_cast<unsigned>(getuid())));
}

}  // namespace zeb::platform::os
