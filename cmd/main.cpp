#include <string>
#include <vector>

#include "cmd/root.h"
#include "platform/os/os.h"
// The program kubectl runs hands generate-kubeconfig over to the complete program (hand_over.h);
// cmd/CMakeLists.txt builds both from this file.
#ifdef ZEB_HAND_OVER_KUBECONFIG
#include "cmd/kubeconfig/hand_over.h"
#else
#include "cmd/kubeconfig/kubeconfig.h"
#endif

int main(int argc, char** argv) {
  namespace os = zeb::platform::os;
#ifdef ZEB_HAND_OVER_KUBECONFIG
  constexpr zeb::cmd::DefineFunc kDefineKubeconfig = zeb::cmd::kubeconfig::DefineHandOver;
#else
  constexpr zeb::cmd::DefineFunc kDefineKubeconfig = zeb::cmd::kubeconfig::Define;
#endif
  const bool stdout_closed = os::PrepareStandardStreams();
  // Never destroyed, and the process ends without exit handlers: nothing holds what must be
  // released, the output and the logs are flushed by Run (ExitNow writes what a loaded library
  // left in the C library's streams), and a short run would otherwise spend a good part of its
  // instructions on destructors.
  auto* app = new zeb::cmd::App(os::Arguments(argc, argv), kDefineKubeconfig);
  // A result written where no one reads it would be a success that never arrived: without a
  // standard output, writing the result fails.
  zeb::platform::cli::FdOutput out(stdout_closed ? os::Fd::kNone : os::StandardOutput(),
                                   "standard output");
  zeb::platform::cli::FdOutput err(os::StandardError(), "standard error");
  os::ExitNow(app->Run(out, err));
}
