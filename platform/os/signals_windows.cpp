// Windows has no SIGHUP or SIGQUIT, and the console's Ctrl-C runs its handler on a thread of its
// own; the C library's SIGINT and SIGTERM are held off the same way as on POSIX.
#include <signal.h>

#include <array>
#include <atomic>

#include "platform/os/signals.h"

namespace zeb::platform::os {

namespace {

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

volatile sig_atomic_t g_arrived = 0;
std::atomic<int> g_depth{0};
std::array<void (*)(int), kSignals.size()> g_previous{};

void Note(int sig) {
  if (g_arrived == 0) g_arrived = sig;
  ::signal(sig, Note);  // the C library resets the handler before it calls it
}

}  // namespace

DeferredTermination::DeferredTermination(Calls) {
  if (g_depth.fetch_add(1) != 0) return;
  g_arrived = 0;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    g_previous[i] = ::signal(kSignals[i], Note);
    if (g_previous[i] == SIG_IGN) ::signal(kSignals[i], SIG_IGN);
  }
}

DeferredTermination::~DeferredTermination() {
  if (g_depth.fetch_sub(1) != 1) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::signal(kSignals[i], g_previous[i]);
  if (const int sig = g_arrived; sig != 0) {
    g_arrived = 0;
    ::raise(sig);
  }
}

bool DeferredTermination::Arrived() { return g_arrived != 0; }

}  // namespace zeb::platform::os
