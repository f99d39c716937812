#include "cmd/token/token.h"

#include <iostream>

#include "cmd/options/options.h"
#include "pkg/util/fatal.h"

namespace tokencmd {

cli::Command& TokenCmd() {
  static cli::Command cmd = [] {
    cli::Command c;
    c.use = "token";
    c.shortDesc = "Authenticate using Orvane IAM and get token for ZEB";
    c.longDesc = c.shortDesc;
    c.run = Run;
    return c;
  }();
  return cmd;
}

void RegisterFlags() { options::TokenOptions(TokenCmd()); }

base::Result<std::unique_ptr<token::TokenGenerator>> NewGenerator(
    token::TokenGeneratorOptions& opts) {
  return token::NewTokenGenerator(opts);
}

base::Status RunToken(cli::Command& cmd, std::ostream& out, config::Registry& registry,
                      const GeneratorFactory& newGenerator) {
  options::BindTokenOptions(cmd, registry);
  token::TokenGeneratorOptions opts = options::ReadTokenOptions(registry);

  auto generator = newGenerator(opts);
  if (!generator.ok()) return generator.error();
  auto tok = (*generator)->GetToken();
  if (!tok.ok()) return base::Error("Get token failed: " + tok.error().message());

  std::string text;
  if (!registry.GetBool(options::kTokenOnly)) {
    auto doc = (*generator)->FormatJSON(tok->get());
    if (!doc.ok()) return base::Error("Format token failed: " + doc.error().message());
    text = std::move(*doc);
  } else {
    if (!*tok) return base::Error("Get token failed: empty token");
    text = (*tok)->Text;
  }
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return base::OkStatus();
}

void Run(cli::Command& cmd, const std::vector<std::string>&) {
  base::Status s = RunToken(cmd, std::cout);
  if (!s.ok()) util::Fatal(s.error());
}

}  // namespace tokencmd
