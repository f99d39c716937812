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

void RegisterFlags() { options::TokenOptions(TokenCmd()); }

platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewGenerator(
    pkg::token::TokenGeneratorOptions& opts) {
  return pkg::token::NewTokenGenerator(opts);
}

std::optional<std::string> ProcessEnv(const std::string& name) {
  return platform::os::GetEnv(name.c_str());
}

platform::base::Status RunToken(platform::cli::Command& cmd, platform::cli::Output& out,
                                platform::config::Registry& registry,
                                const GeneratorFactory& new_generator,
                                const platform::config::Registry::EnvLookup& env) {
  options::BindTokenOptions(cmd, registry);
  pkg::token::TokenGeneratorOptions opts = options::ReadTokenOptions(registry);

  auto source = new_generator(opts);
  if (!source.ok()) return source.error();
  auto tok = (*source)->GetToken();
  if (!tok.ok()) return platform::base::Error("Get token failed: " + tok.error().message());

  std::string text;
  if (!registry.GetBool(options::kTokenOnly)) {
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
