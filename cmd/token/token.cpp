#include "cmd/token/token.h"

#include <iostream>

#include "cmd/options/options.h"
#include "pkg/util/fatal.h"

namespace zeb::cmd::token {

platform::cli::Command& TokenCmd() {
  static platform::cli::Command cmd = [] {
    platform::cli::Command c;
    c.use = "token";
    c.shortDesc = "Authenticate using Orvane IAM and get token for ZEB";
    c.longDesc = c.shortDesc;
    c.run = Run;
    return c;
  }();
  return cmd;
}

void RegisterFlags() { options::TokenOptions(TokenCmd()); }

platform::base::Result<std::unique_ptr<pkg::token::TokenGenerator>> NewGenerator(
    pkg::token::TokenGeneratorOptions& opts) {
  return pkg::token::NewTokenGenerator(opts);
}

platform::base::Status RunToken(platform::cli::Command& cmd, std::ostream& out,
                                platform::config::Registry& registry,
                                const GeneratorFactory& newGenerator) {
  options::BindTokenOptions(cmd, registry);
  pkg::token::TokenGeneratorOptions opts = options::ReadTokenOptions(registry);

  auto generator = newGenerator(opts);
  if (!generator.ok()) return generator.error();
  auto tok = (*generator)->GetToken();
  if (!tok.ok()) return platform::base::Error("Get token failed: " + tok.error().message());

  std::string text;
  if (!registry.GetBool(options::kTokenOnly)) {
    auto doc = (*generator)->FormatJSON(tok->get());
    if (!doc.ok()) return platform::base::Error("Format token failed: " + doc.error().message());
    text = std::move(*doc);
  } else {
    if (!*tok) return platform::base::Error("Get token failed: empty token");
    text = (*tok)->Text;
  }
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return platform::base::OkStatus();
}

void Run(platform::cli::Command& cmd, const std::vector<std::string>&) {
  platform::base::Status s = RunToken(cmd, std::cout);
  if (!s.ok()) pkg::util::Fatal(s.error());
}

}  // namespace zeb::cmd::token
