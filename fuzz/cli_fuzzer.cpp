// The command line: random argument vectors through a fresh command tree shaped like the
// program's (root with a version, `token`, `generate-kubeconfig`, the global logging flags),
// with both outputs captured. The actions bind and read the options as the real ones do.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/options/options.h"
#include "fuzz/fuzz_support.h"
#include "pkg/util/logs/logs.h"
#include "platform/base/strings.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"
#include "platform/testing/testing.h"

namespace {

// Covers a plain value, a false boolean and an empty variable, which counts as unset.
const std::map<std::string, std::string> kEnv = {
    {"PASSWORD", "env-password"}, {"CACHE", "no"}, {"DOMAIN_NAME", ""}, {"ZEB_ENDPOINT", "x"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Process arguments are C strings: NUL separates them and never occurs inside one.
  std::vector<std::string> args;
  {
    std::string_view text = zeb::fuzz::AsText(data, size);
    while (!text.empty()) {
      size_t nul = text.find('\0');
      args.emplace_back(text.substr(0, nul));
      if (nul == std::string_view::npos) break;
      text.remove_prefix(nul + 1);
    }
  }

  zeb::platform::cli::Command root;
  zeb::platform::cli::FlagSet& global = root.GlobalFlags();
  zeb::pkg::util::logs::ExposeLoggerFlags(global);
  int initialized = 0;
  root.OnInitialize([&] { ++initialized; });

  zeb::platform::config::Registry registry(zeb::platform::testing::LiveMapEnv(kEnv));
  std::string ran;
  root.use = "zeb-iam-authenticator";
  root.short_desc = "A tool to authenticate to ZEB using Orvane IAM credentials";
  root.version = "\nVersion: 1.0.0";
  zeb::platform::cli::Command token;
  token.use = "token";
  token.short_desc = "Authenticate using Orvane IAM and get token for ZEB";
  token.run = [&](zeb::platform::cli::Command& cmd, const std::vector<std::string>&,
                  zeb::platform::cli::Output&) {
    zeb::cmd::options::BindTokenOptions(cmd, registry);
    (void)zeb::cmd::options::ReadTokenOptions(registry);
    ran = "token";
    return zeb::platform::base::OkStatus();
  };
  zeb::cmd::options::RegisterTokenFlags(token);
  zeb::platform::cli::Command kubeconfig;
  kubeconfig.use = "generate-kubeconfig";
  kubeconfig.short_desc = "Generate or modify kubeconfig files based on user configuration";
  kubeconfig.run = [&](zeb::platform::cli::Command& cmd, const std::vector<std::string>&,
                       zeb::platform::cli::Output&) {
    zeb::cmd::kubeconfig::BindOptions(cmd, registry);
    zeb::fuzz::Check(cmd.Flags().Lookup("zeb-endpoint")->changed,
                     "generate-kubeconfig ran without its required flag");
    (void)zeb::cmd::options::ReadTokenOptions(registry);
    ran = "generate-kubeconfig";
    return zeb::platform::base::OkStatus();
  };
  zeb::cmd::kubeconfig::AddFlags(kubeconfig);
  root.AddCommand(&token);
  root.AddCommand(&kubeconfig);

  std::ostringstream out, err;
  zeb::platform::base::Status s = root.Execute(args, out, err);
  if (!s.ok()) {
    zeb::fuzz::Check(err.str().starts_with("Error: "), "a failure without its Error: line");
    zeb::fuzz::Check(out.str().empty(), "a failure wrote to standard output");
    zeb::fuzz::Check(ran.empty(), "a failure after the action ran");
  } else if (ran.empty()) {
    zeb::fuzz::Check(!out.str().empty() || !err.str().empty(), "neither an action nor any output");
  } else {
    zeb::fuzz::Check(initialized == 1, "the action ran without the initializer");
  }
  // A value that parsed must read back the same.
  for (zeb::platform::cli::Flag* f : global.Sorted()) {
    std::string text = f->ValueString();
    zeb::platform::cli::Flag again{.kind = f->kind};
    zeb::fuzz::Check(again.Set(text).ok() && again.Value() == text,
                     "a flag's value does not read back");
  }
  return 0;
}
