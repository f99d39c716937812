#include "cmd/token/token.h"

#include "cmd/options/options.h"
#include "pkg/secrets/store.h"

namespace zeb::cmd::token {

void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> /*program_args*/) {
  DefineWithSource(cmd, registry, NewSource);
}

void DefineWithSource(platform::cli::Command& cmd, platform::config::Registry& registry,
                      SourceFactory new_source) {
  cmd.use = "token";
  cmd.short_desc = "Authenticate using Orvane IAM and get token for ZEB";
  cmd.long_desc = cmd.short_desc;
  cmd.run = [&registry, new_source = std::move(new_source)](
                platform::cli::Command& c, const std::vector<std::string>&,
                platform::cli::Output& out) { return RunToken(c, out, registry, new_source); };
  cmd.DefineFlagsLater([&cmd] { options::RegisterTokenFlags(cmd); });
}

platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSourceWith(
    pkg::token::Options& opts, bool for_client, Fetching fetching) {
  auto who = pkg::token::Resolve(opts);
  if (!who.ok()) return who.error();
  pkg::token::SourceEnv env;
  env.for_client = for_client;
  env.make_remote = std::move(fetching.make_remote);
  // Whether a stored secret is read decides what a cached token is tied to, in both programs.
  if (pkg::secrets::ReadsStoredSecret(opts, *who))
    env.read_secret = std::move(fetching.read_secret);
  return pkg::token::NewTokenSource(opts, std::move(*who), env);
}

platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSource(
    pkg::token::Options& opts, bool for_client) {
  Fetching fetching;
  fetching.make_remote = pkg::token::NewRemoteSource;
  fetching.read_secret = [](pkg::token::Options& o, const pkg::token::Principal& w) {
    return pkg::secrets::FillStoredSecret(o, w, options::StoreEnvironment());
  };
  return NewSourceWith(opts, for_client, std::move(fetching));
}

platform::base::Status RunToken(platform::cli::Command& cmd, platform::cli::Output& out,
                                platform::config::Registry& registry,
                                const SourceFactory& new_source,
                                const platform::os::EnvLookup& env) {
  options::BindTokenOptions(cmd, registry);
  pkg::token::Options opts = options::ReadTokenOptions(registry);

  const std::optional<std::string> exec_info = env("KUBERNETES_EXEC_INFO");
  auto source = new_source(opts, exec_info && !exec_info->empty());
  if (!source.ok()) return source.error();
  auto tok = (*source)->GetToken();
  if (!tok.ok()) return tok.error().Prefixed("Get token failed: ");

  std::string text;
  if (!opts.token_only) {
    auto doc =
        pkg::token::FormatExecCredential(*tok, pkg::token::ExecCredentialAPIVersion(exec_info));
    if (!doc.ok()) return doc.error().Prefixed("Format token failed: ");
    text = std::move(*doc);
  } else {
    text = std::move(tok->text);
  }
  text += '\n';
  out.Write(text);
  return platform::base::OkStatus();
}

}  // namespace zeb::cmd::token
