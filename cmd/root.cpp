#include "cmd/root.h"

#include "pkg/util/logs/logs.h"
#include "pkg/version/version.h"

namespace zeb::cmd {

App::App(std::vector<std::string_view> argv, const Commands& commands) : argv_(std::move(argv)) {
  root_.use = "zeb-iam-authenticator";
  root_.short_desc = "A tool to authenticate to ZEB using Orvane IAM credentials";
  pkg::util::logs::RegisterFlags(root_);
  commands.kubeconfig(kubeconfig_, registry_, argv_);
  commands.token(token_, registry_, argv_);
  commands.logout(logout_, registry_, argv_);
  root_.version = pkg::version::BuildVersion();
  root_.AddCommand(&token_);
  root_.AddCommand(&kubeconfig_);
  root_.AddCommand(&logout_);
}

int App::Run(platform::cli::Output& out, platform::cli::Output& err) {
  std::span<const std::string_view> args(argv_);
  platform::base::Status s = root_.Execute(args.empty() ? args : args.subspan(1), out, err);
  // Before the message, so that log files explain the failure.
  pkg::util::logs::FlushLogs();
  return ExitStatus(s, err);
}

int ExitStatus(const platform::base::Status& s, platform::cli::Output& err) {
  if (s.ok()) return 0;
  for (const std::string& note : s.error().Notes()) err << note << "\n";
  err << s.error().message() << "\n";
  (void)err.Flush();  // nowhere left to report it
  return 1;
}

}  // namespace zeb::cmd
