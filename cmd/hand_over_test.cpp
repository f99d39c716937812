#include "cmd/hand_over.h"

#include <gtest/gtest.h>

namespace zeb::cmd {
namespace {

// The complete program lies under the prefix of the program's folder, wherever that is.
TEST(CompleteProgramPathTest, LibexecBesideTheProgramsFolder) {
  const struct {
    const char* running;
    const char* complete;
  } cases[] = {
      {"/usr/bin/zeb-iam-authenticator",
       "/usr/libexec/zeb-iam-authenticator/zeb-iam-authenticator"},
      {"/opt/zeb/build/cmd/zeb-iam-authenticator",
       "/opt/zeb/build/libexec/zeb-iam-authenticator/zeb-iam-authenticator"},
      // A program replaced while it runs: the kernel marks its name.
      {"/usr/local/bin/zeb-iam-authenticator (deleted)",
       "/usr/local/libexec/zeb-iam-authenticator/zeb-iam-authenticator"},
      {"/zeb-iam-authenticator", "/libexec/zeb-iam-authenticator/zeb-iam-authenticator"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteProgramPath(c.running), c.complete) << c.running;
  }
}

}  // namespace
}  // namespace zeb::cmd
