#include "cmd/root.h"

#include <iostream>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/token/token.h"
#include "pkg/util/fatal.h"
#include "pkg/util/logs/logs.h"
#include "pkg/version/version.h"

namespace cmd {

cli::Command& RootCmd() {
  static cli::Command cmd = [] {
    cli::Command c;
    c.use = "zeb-iam-authenticator";
    c.shortDesc = "A tool to authenticate to ZEB using Orvane IAM credentials";
    return c;
  }();
  return cmd;
}

void SetUp() {
  logs::RegisterFlags();
  kubeconfigcmd::RegisterFlags();
  tokencmd::RegisterFlags();
  RootCmd().version = version::BuildVersion();
}

cli::Command& BuildCommandTree() {
  RootCmd().AddCommand(&tokencmd::TokenCmd());
  RootCmd().AddCommand(&kubeconfigcmd::KubeconfigCmd());
  return RootCmd();
}

int Main(const std::vector<std::string>& args) {
  logs::InitLogs();
  base::Status s = BuildCommandTree().Execute(args, std::cout, std::cerr);
  if (!s.ok()) util::Fatal(s.error());
  logs::FlushLogs();
  std::cout.flush();
  return 0;
}

}  // namespace cmd
