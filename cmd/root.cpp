#include "cmd/root.h"

#include <unistd.h>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/token/token.h"
#include "pkg/util/fatal.h"
#include "pkg/util/logs/logs.h"
#include "pkg/version/version.h"

namespace zeb::cmd {

App::App(std::vector<std::string> argv)
    : args_(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end()) {
  root_.use = "zeb-iam-authenticator";
  root_.short_desc = "A tool to authenticate to ZEB using Orvane IAM credentials";
  kubeconfig::SetProgramArgs(std::move(argv));
  pkg::util::logs::RegisterFlags(root_);
  // A command's flags are defined when the command line reaches it.
  kubeconfig::KubeconfigCmd().DefineFlagsLater(kubeconfig::RegisterFlags);
  token::TokenCmd().DefineFlagsLater(token::RegisterFlags);
  root_.version = pkg::version::BuildVersion();
  root_.AddCommand(&token::TokenCmd());
  root_.AddCommand(&kubeconfig::KubeconfigCmd());
}

int App::Run() {
  platform::cli::FdOutput out(STDOUT_FILENO), err(STDERR_FILENO);
  platform::base::Status s = root_.Execute(args_, out, err);
  if (!s.ok()) pkg::util::Fatal(s.error());
  pkg::util::logs::FlushLogs();
  return 0;
}

}  // namespace zeb::cmd
