#include "cmd/logout/logout.h"

#include <array>

#include "cmd/logout/name.h"
#include "cmd/options/options.h"
#include "pkg/secrets/logout.h"
#include "pkg/token/token.h"

namespace zeb::cmd::logout {

namespace {

constexpr char kAllKey[] = "logout.all";

std::array<options::CommandOption, 1> OwnOptions() {
  return {{{.flag = "all",
            .key = kAllKey,
            .default_value = "false",
            .usage = "Remove every cached token and stored secret",
            .kind = options::CommandOption::Kind::kBoolean}}};
}

}  // namespace

void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> /*program_args*/) {
  cmd.use = kUse;
  cmd.short_desc = kShortDesc;
  cmd.long_desc =
      "Remove the cached token and the stored secret of an identity.\n"
      "\n"
      "The identity is named by the token options as generate-kubeconfig was given them: the "
      "access key ID, or the domain name and user name, and the project (or the IAM endpoint of "
      "a region). Its token cache under ~/.zeb/cache goes, and its password or secret access key "
      "in ~/.zeb/credentials and in the desktop keyring. With --all, every cached token and "
      "every stored secret of this program goes.";
  cmd.run = [&registry](platform::cli::Command& c, const std::vector<std::string>&,
                        platform::cli::Output& out) {
    return RunLogout(c, out, registry, options::StoreEnvironment());
  };
  cmd.DefineFlagsLater([&cmd] {
    options::RegisterTokenFlags(cmd);
    options::RegisterFlags(cmd, OwnOptions());
  });
}

platform::base::Status RunLogout(platform::cli::Command& cmd, platform::cli::Output& out,
                                 platform::config::Registry& registry,
                                 const pkg::secrets::StoreEnv& env) {
  options::BindTokenOptions(cmd, registry);
  options::BindOptions(cmd, registry, OwnOptions());
  std::optional<pkg::secrets::LogoutTarget> identity;
  if (!registry.GetBool(kAllKey)) {
    pkg::token::Options opts = options::ReadTokenOptions(registry);
    if (platform::base::Status project = pkg::token::DeriveProjectName(opts); !project.ok()) {
      return project;
    }
    identity = pkg::secrets::LogoutIdentity(opts);
    if (!identity) {
      return platform::base::Error(
          "logout needs an identity: --ak, or --domain-name (with --user-name for an IAM user), "
          "and the project; or --all");
    }
  }
  return pkg::secrets::Logout(identity, env,
                              [&out](const std::string& line) { out << line << "\n"; });
}

}  // namespace zeb::cmd::logout
