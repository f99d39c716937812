#include "cmd/kubeconfig/kubeconfig.h"

#include "cmd/options/options.h"
#include "pkg/util/fatal.h"

namespace kubeconfigcmd {

cli::Command& KubeconfigCmd() {
  static cli::Command cmd = [] {
    cli::Command c;
    c.use = "generate-kubeconfig";
    c.shortDesc = "Generate or modify kubeconfig files based on user configuration";
    c.run = [](cli::Command&, const std::vector<std::string>&) {
      util::Fatal("generate-kubeconfig is not built yet");
    };
    return c;
  }();
  return cmd;
}

void RegisterFlags() {
  options::TokenOptions(KubeconfigCmd());
  options::KubeconfigOptions(KubeconfigCmd());
}

}  // namespace kubeconfigcmd
