#include "platform/os/signals.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace zeb::platform::os {

namespace {

constexpr std::array<int, 4> kSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

volatile sig_atomic_t g_arrived = 0;  // the first signal noted, 0 for none
std::atomic<int> g_depth{0};
std::array<struct sigaction, kSignals.size()> g_previous;

void Note(int sig) {
  if (g_arrived == 0) g_arrived = sig;
}

}  // namespace

DeferredTermination::DeferredTermination(Calls calls) {
  if (g_depth.fetch_add(1) != 0) return;
  g_arrived = 0;
  struct sigaction action {};
  action.sa_handler = Note;
  action.sa_flags = calls == Calls::kRestarted ? SA_RESTART : 0;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

DeferredTermination::~DeferredTermination() {
  if (g_depth.fetch_sub(1) != 1) return;
  for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  if (const int sig = g_arrived; sig != 0) {
    g_arrived = 0;
    ::raise(sig);
  }
}

bool DeferredTermination::Arrived() { return g_arrived != 0; }

}  // namespace zeb::platform::os
