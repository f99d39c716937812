#include "platform/testing/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/os/fs_path.h"
#else
#include <ftw.h>
#endif

namespace zeb::platform::testing {

#ifdef _WIN32

// Under the user's temporary folder (C:/Users/José/AppData/Local/Temp), in forward slashes like
// every path of the program.
TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / ("zeb-test." + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      path_ = platform::os::GenericPathText(dir);
      return;
    }
  }
  fprintf(stderr, "cannot make a temporary folder under %s\n",
          platform::os::PathText(base).c_str());
  abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (auto dir = platform::os::FsPath(path_)) std::filesystem::remove_all(*dir, ec);
}

#else

TempDir::TempDir() {
  char tmpl[] = "/tmp/zeb-test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("mkdtemp /tmp/zeb-test.XXXXXX");
    abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

#endif

}  // namespace zeb::platform::testing
