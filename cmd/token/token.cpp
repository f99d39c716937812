#include "cmd/token/token.h"

#include <unistd.h>

#include "cmd/options/options.h"
#include "pkg/util/fatal.h"
#include "platform/os/os.h"

namespace zeb::cmd::token {

platform::cli::Command& TokenCmd() {
  static platform::cli::Command cmd = [] {
    platform::cli::Command c;
    c.use = "token";
    c.short_desc = "Authenticate using Orvane IAM and get token for ZEB";
    c.long_desc = c.short_desc;
    c.run = Run;
    return c;
  }();
  return cmd;
}

void RegisterFlags() { options::RegisterTokenFlags(TokenCmd()); }

platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSource(
    pkg::token::Options& opts) {
  return pkg::token::NewTokenSource(opts);
}

platform::base::Status RunToken(platform::cli::Command& cmd, platform::cli::Output& out,
                                platform::config::Registry& registry,
                                const SourceFactory& new_source,
                                const platform::os::EnvLookup& env) {
  options::BindTokenOptions(cmd, registry);
  pkg::token::Options opts = options::ReadTokenOptions(registry);

  auto source = new_source(opts);
  if (!source.ok()) return source.error();
  auto tok = (*source)->GetToken();
  if (!tok.ok()) return platform::base::Error("Get token failed: " + tok.error().message());

  std::string text;
  if (!opts.token_only) {
    auto doc = pkg::token::FormatExecCredential(
        *tok, pkg::token::ExecCredentialAPIVersion(env("KUBERNETES_EXEC_INFO")));
    if (!doc.ok()) return platform::base::Error("Format token failed: " + doc.error().message());
    text = std::move(*doc);
  } else {
    text = std::move(tok->text);
  }
  text += '\n';
  out.Write(text);
  out.Flush();
  return platform::base::OkStatus();
}

void Run(platform::cli::Command& cmd, const std::vector<std::string>&) {
  platform::config::Registry registry;
  platform::cli::FdOutput out(STDOUT_FILENO);
  platform::base::Status s = RunToken(cmd, out, registry);
  if (!s.ok()) pkg::util::Fatal(s.error());
}

}  // namespace zeb::cmd::token
