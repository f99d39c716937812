#include "platform/testing/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <filesystem>
#include <random>
#include <system_error>
#else
#include <ftw.h>
#endif

namespace zeb::platform::testing {

#ifdef _WIN32

// Under the user's temporary folder, in forward slashes like every path of the program.
TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / ("zeb-test." + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      path_ = dir.generic_string();
      return;
    }
  }
  fprintf(stderr, "cannot make a temporary folder under %s\n", base.string().c_str());
  abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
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
