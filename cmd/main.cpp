#include <string>
#include <vector>

#include "cmd/root.h"
#include "platform/os/os.h"

int main(int argc, char** argv) {
  namespace os = zeb::platform::os;
  const bool stdout_closed = os::PrepareStandardStreams();
  // Never destroyed, and the process ends without exit handlers: nothing holds what must be
  // released, the output and the logs are flushed by Run (ExitNow writes what a loaded library
  // left in the C library's streams), and a short run would otherwise spend a good part of its
  // instructions on destructors.
  auto* app = new zeb::cmd::App(os::Arguments(argc, argv));
  // A result written where no one reads it would be a success that never arrived: without a
  // standard output, writing the result fails.
  zeb::platform::cli::FdOutput out(stdout_closed ? os::Fd::kNone : os::StandardOutput(),
                                   "standard output");
  zeb::platform::cli::FdOutput err(os::StandardError(), "standard error");
  os::ExitNow(app->Run(out, err));
}
