#include "cmd/root.h"

#include <iostream>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/token/token.h"
#include "pkg/util/fatal.h"
#include "pkg/util/logs/logs.h"
#include "pkg/version/version.h"

namespace zeb::cmd {

platform::cli::Command& RootCmd() {
  static platform::cli::Command cmd = [] {
    platform::cli::Command c;
    c.use = "zeb-iam-authenticator";
    c.shortDesc = "A tool to authenticate to ZEB using Orvane IAM credentials";
    return c;
  }();
  return cmd;
}

void SetUp() {
  pkg::util::logs::RegisterFlags();
  kubeconfig::RegisterFlags();
  token::RegisterFlags();
  RootCmd().version = pkg::version::BuildVersion();
}

platform::cli::Command& BuildCommandTree() {
  RootCmd().AddCommand(&token::TokenCmd());
  RootCmd().AddCommand(&kubeconfig::KubeconfigCmd());
  return RootCmd();
}

int Main(const std::vector<std::string>& args) {
  pkg::util::logs::InitLogs();
  platform::base::Status s = BuildCommandTree().Execute(args, std::cout, std::cerr);
  if (!s.ok()) pkg::util::Fatal(s.error());
  pkg::util::logs::FlushLogs();
  std::cout.flush();
  return 0;
}

}  // namespace zeb::cmd
