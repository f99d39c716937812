#include <string>
#include <vector>

#include "cmd/root.h"
#include "platform/os/os.h"
// The program kubectl runs serves cached tokens and hands every other run over to the complete
// program (cmd/hand_over.h); cmd/CMakeLists.txt builds both from this file.
#ifdef ZEB_HAND_OVER
#include "cmd/hand_over.h"
#include "cmd/token/token.h"
#include "platform/log/log.h"
#else
#include "cmd/complete.h"
#endif

int main(int argc, char** argv) {
  namespace os = zeb::platform::os;
  namespace cmd = zeb::cmd;
#ifdef ZEB_HAND_OVER
  constexpr cmd::Commands kCommands{cmd::token::DefineServingHits, cmd::DefineKubeconfigHandOver,
                                    cmd::DefineLogoutHandOver};
  // Written when the run ends here, dropped when it is handed over (cmd/hand_over.h).
  zeb::platform::log::HoldLines();
#else
  constexpr cmd::Commands kCommands = cmd::kCompleteCommands;
#endif
  const bool stdout_closed = os::PrepareStandardStreams();
  // Never destroyed, and the process ends without exit handlers: nothing holds what must be
  // released, the output and the logs are flushed by Run (ExitNow writes what a loaded library
  // left in the C library's streams), and a short run would otherwise spend a good part of its
  // instructions on destructors.
  auto* app = new cmd::App(os::Arguments(argc, argv), kCommands);
  // A result written where no one reads it would be a success that never arrived: without a
  // standard output, writing the result fails.
  zeb::platform::cli::FdOutput out(stdout_closed ? os::Fd::kNone : os::StandardOutput(),
                                   "standard output");
  zeb::platform::cli::FdOutput err(os::StandardError(), "standard error");
  os::ExitNow(app->Run(out, err));
}
