/*
 * Makes a uniquely named directory, or aborts, and deletes its tree on destruction.
 */
#include "platform/testing/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

namespace zeb::platform::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/zeb-test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("mkdtemp /tmp/zeb-test.XXXXXX");
    abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Contents are visited before their directory, which remove() needs empty; links are removed,
  // not followed.
  nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace zeb::platform::testing
