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

base::Status RunToken(cli::Command& cmd, std::ostream& out, const token::GeneratorEnv& env,
                      config::Registry& registry) {
  options::BindTokenOptions(cmd, registry);
  token::TokenGeneratorOptions opts;
  opts.IAMEndpoint = registry.GetString(options::kIAMEndpoint);
  opts.InsecureSkipTLSVerify = registry.GetBool(options::kInsecureSkipTLSVerify);
  opts.CacheToken = registry.GetBool(options::kCache);
  opts.DomainName = registry.GetString(options::kDomainName);
  opts.UserName = registry.GetString(options::kUserName);
  opts.Password = registry.GetString(options::kPassword);
  opts.ProjectID = registry.GetString(options::kProjectID);
  opts.ProjectName = registry.GetString(options::kProjectName);
  opts.AccessKeyID = registry.GetString(options::kAccessKeyID);
  opts.SecretAccessKey = registry.GetString(options::kSecretAccessKey);

  auto generator = token::NewTokenGenerator(opts, env);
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
