#include "platform/os/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace zeb::platform::os {
namespace {

void NoCoreFile() {
  const struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
}

volatile sig_atomic_t g_handled = 0;
void Handle(int sig) { g_handled = sig; }

// The signal ends the process once the outermost object has gone, and not before; the first one
// that came is the one raised.
TEST(DeferredTerminationDeathTest, ASignalWaitsForTheLastObject) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    EXPECT_EXIT(
        {
          NoCoreFile();
          {
            DeferredTermination outer;
            {
              DeferredTermination inner;
              ::raise(sig);
              ::raise(sig == SIGTERM ? SIGINT : SIGTERM);
            }
            if (!DeferredTermination::Arrived()) ::_exit(3);
            std::fputs("cleaned up\n", stderr);
          }
          ::_exit(4);
        },
        ::testing::KilledBySignal(sig), "cleaned up")
        << strsignal(sig);
  }
}

TEST(DeferredTerminationDeathTest, EarlierHandlingComesBack) {
  // A signal the process ignores stays ignored, and is not noted.
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        {
          DeferredTermination deferred;
          ::raise(SIGHUP);
          if (DeferredTermination::Arrived()) ::_exit(3);
        }
        ::raise(SIGHUP);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Without a signal nothing is raised, and a handler of the program's own is back in place.
  EXPECT_EXIT(
      {
        ::signal(SIGTERM, Handle);
        { DeferredTermination deferred; }
        if (g_handled != 0) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(g_handled == SIGTERM ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zeb::platform::os
