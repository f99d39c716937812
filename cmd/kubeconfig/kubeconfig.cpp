#include "cmd/kubeconfig/kubeconfig.h"

#include "cmd/kubeconfig/name.h"
#include "cmd/options/options.h"
#include "pkg/cloud/endpoints.h"
#include "pkg/cloud/region.h"
#include "pkg/entry/exec_entry.h"
#include "pkg/token/identity.h"
#include "pkg/util/logs/logs.h"
#include "platform/base/strings.h"
#include "platform/log/log.h"
#include "platform/os/path.h"
#include "platform/url/url.h"

namespace zeb::cmd::kubeconfig {

namespace {

// A macro and not a constant, because the help text below joins it to its neighbours as adjacent
// string literals at compile time.
#define ZEB_KUBECONFIG_EXAMPLE \
  "   zeb-iam-authenticator generate-kubeconfig --zeb-endpoint=" ZEB_EXAMPLE_ZEB_ENDPOINT

// The text ends without a line break, and the test checks its line count and some lines by
// position, so adding or removing a line means changing the test too.
constexpr char kLongHelp[] =
    "Generate or modify kubeconfig files based on user configuration.\n"
    "\n"
    "Sets a cluster entry, a user entry and a context entry in kubeconfig and use this context "
    "as the current-context.\n"
    "\n"
    "  The loading order follows these rules:\n"
    "\t \n"
    "   1.  If the --kubeconfig flag is set, then only that file is loaded. The flag may only be "
    "set once and no merging takes\n"
    "place.\n"
    "   2.  If $KUBECONFIG environment variable is set, then it is used as a list of paths "
    "(normal path delimiting rules for\n"
    "your system). These paths are merged. When a value is modified, it is modified in the file "
    "that defines the stanza. When\n"
    "a value is created, it is created in the first file that exists. If no files in the chain "
    "exist, then it creates the\n"
    "last file in the list.\n"
    "   3.  Otherwise, ${HOME}/.kube/config is used and no merging takes place.\n"
    "\n"
    " Examples:\n"
    "   # Generate kubeconfig to ${HOME}/.kube/config using aksk\n" ZEB_KUBECONFIG_EXAMPLE
    " --ak=*** --sk=***\n"
    "   # Generate kubeconfig to ${HOME}/.kube/config using domain name and "
    "password\n" ZEB_KUBECONFIG_EXAMPLE " --domain-name=*** --password=***";

constexpr char kZEBEndpointKey[] = "kubeconfig.zeb-endpoint";
constexpr char kValidationKey[] = "kubeconfig.validation";
constexpr char kExecAbsolutePathKey[] = "kubeconfig.exec-absolute-path";
constexpr char kKubeconfigKey[] = "kubeconfig.kubeconfig";
constexpr char kCertificateAuthorityKey[] = "kubeconfig.certificate-authority";

// A secret stored without a token to prove it replaced whatever the store held for the identity,
// a proven one too: the user should know before kubectl finds out.
void WarnUnproven(const pkg::token::Options& opts) {
  auto store = pkg::token::ParseStoreKind(opts.secret_store);
  if (!store.ok() || *store == pkg::token::StoreKind::kKubeconfig ||
      *store == pkg::token::StoreKind::kPrompt) {
    return;
  }
  const bool access_key = pkg::token::MethodOf(opts) == pkg::token::Method::kAccessKey;
  LOG(WARNING) << "--validation=false: the " << (access_key ? "secret access key" : "password")
               << " was stored (--secret-store=" << pkg::token::StoreName(*store)
               << ") without being tried against IAM, in place of the one stored for this "
                  "account before; if it is wrong, kubectl fails through this entry until "
                  "generate-kubeconfig stores the right one";
}

}  // namespace

std::array<options::CommandOption, 5> CommandOptions() {
  using Kind = options::CommandOption::Kind;
  return {{
      // The flag is required, so its variable never supplies the value: the flag, when given,
      // wins.
      {.flag = "zeb-endpoint",
       .env = "ZEB_ENDPOINT",
       .key = kZEBEndpointKey,
       .usage = "ZEB server endpoint, i.e. " ZEB_EXAMPLE_ZEB_ENDPOINT,
       .required = true},
      {.flag = "validation",
       .key = kValidationKey,
       .default_value = "true",
       .usage = "Validate kubeconfig by trying to access ZEB with existing config",
       .kind = Kind::kBoolean},
      // KUBECONFIG is the loading rules' list variable, not this flag's.
      {.flag = "kubeconfig",
       .key = kKubeconfigKey,
       .usage = "use a particular kubeconfig file",
       .kind = Kind::kFile},
      // For a cluster with a private CA. Empty: the cluster entry keeps its CA.
      {.flag = "certificate-authority",
       .key = kCertificateAuthorityKey,
       .usage = "PEM file of the cluster's certificate authority, written into the cluster entry "
                "as certificate-authority-data (a later run without it keeps the entry's)",
       .kind = Kind::kFile},
      {.flag = "exec-absolute-path",
       .key = kExecAbsolutePathKey,
       .default_value = "false",
       .usage = "Write the program's absolute path into the user entry instead of its name, for "
                "tools that run kubectl without the shell's PATH",
       .kind = Kind::kBoolean},
  }};
}

void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> program_args) {
  cmd.use = kUse;
  cmd.short_desc = kShortDesc;
  cmd.long_desc = kLongHelp;
  cmd.run = [&registry, program_args](platform::cli::Command& c, const std::vector<std::string>&,
                                      platform::cli::Output& out) {
    // Member by member: GCC 12 at -O3 takes the aggregate form's untouched std::function for
    // one that may be uninitialized.
    RunEnv env;
    env.store_env = options::StoreEnvironment();
    env.program_args.assign(program_args.begin(), program_args.end());
    env.logging_flags = [&c] { return pkg::util::logs::LoggingFlagToSlice(c.GlobalFlags()); };
    // The home file and the environment are looked up here, not at start-up, which every
    // token run would pay for.
    auto written =
        RunGenerateKubeconfig(c, out, registry, env, pkg::kubeconfig::NewDefaultPathOptions());
    return written.ok() ? platform::base::OkStatus() : platform::base::Status(written.error());
  };
  cmd.DefineFlagsLater([&cmd] { AddFlags(cmd); });
}

void AddFlags(platform::cli::Command& cmd) {
  options::RegisterTokenFlags(cmd);
  options::RegisterFlags(cmd, CommandOptions());
}

void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  options::BindOptions(cmd, registry, CommandOptions());
  options::BindTokenOptions(cmd, registry);
}

Inputs ReadInputs(const platform::config::Registry& registry) {
  return Inputs{.zeb_endpoint = registry.GetString(kZEBEndpointKey),
                .token_options = options::ReadTokenOptions(registry),
                .validation = registry.GetBool(kValidationKey),
                .kubeconfig = registry.GetString(kKubeconfigKey),
                .certificate_authority = registry.GetString(kCertificateAuthorityKey),
                .exec_absolute_path = registry.GetBool(kExecAbsolutePathKey)};
}

platform::base::Result<Plan> MakePlan(const Inputs& in, const std::string& command,
                                      const std::vector<std::string>& logging_flags,
                                      const platform::os::FileSystem& fs) {
  const std::string& endpoint = in.zeb_endpoint;
  if (endpoint.empty()) return platform::base::Error("Error: ZEB endpoint not specified");
  auto u = platform::url::Parse(endpoint);
  if (!u.ok()) {
    return platform::base::Error("Error: Parse ZEB endpoint " + platform::base::Quote(endpoint) +
                                 " failed: " + u.error().message());
  }
  VLOG(4) << "ZEB endpoint url scheme: " << platform::base::Quote(u->scheme)
          << ", host: " << platform::base::Quote(u->host);
  // A bare host name parses as a path and leaves no host: the cluster's server would be
  // "https://", which no client can reach.
  if (u->host.empty() || u->host.front() == ':') {
    return platform::base::Error("Error: ZEB endpoint " + platform::base::Quote(endpoint) +
                                 " names no host; expected the form " +
                                 pkg::cloud::kZEBEndpointForm);
  }

  Plan plan{.token_options = in.token_options, .server = "https://" + u->host};
  pkg::token::Options& opts = plan.token_options;
  const std::string region = pkg::cloud::GetRegionNameFromEndpoint(u->host);
  if (!region.empty()) {
    opts.project_name = region;
    VLOG(2) << "Guessing region name based on zeb endpoint " << platform::base::Quote(u->host)
            << " as " << region;
  } else if (opts.project_id.empty() && opts.project_name.empty()) {
    return platform::base::Error(
        "Guessing region name with zeb endpoint failed, please specify project id or name");
  }
  if (opts.iam_endpoint.empty()) {
    opts.iam_endpoint = pkg::cloud::RegionalIAMEndpoint(region);
    VLOG(2) << "IAM endpoint not specified, guessing as "
            << platform::base::Quote(opts.iam_endpoint);
  }
  opts.user_name = pkg::token::PasswordUserName(opts);
  auto who = pkg::token::Resolve(opts);
  if (!who.ok()) return who.error();
  if (!in.certificate_authority.empty()) {
    if (opts.insecure_skip_tls_verify) {
      return platform::base::Error(
          "--certificate-authority and --insecure-skip-tls-verify contradict each other: give one "
          "of them");
    }
    auto data = pkg::kubeconfig::CertificateAuthorityData(fs, in.certificate_authority);
    if (!data.ok()) return data.error();
    plan.certificate_authority_data = std::move(*data);
  }
  if (platform::base::Status valid = pkg::token::ValidateTokenOptions(opts); !valid.ok()) {
    return valid.error();
  }

  const std::string identity = who->account;
  plan.cluster_name = "zeb-cluster-" + region;
  plan.user_entry_name = "zeb-user-" + region + "-" + identity;
  plan.context_name = "zeb-context-" + region + "-" + identity;
  plan.user = pkg::entry::NewExecAuthInfo(opts, *who, command, logging_flags);
  plan.principal = std::move(*who);
  return plan;
}

namespace {

// Proves the plan's credentials by getting one token; with the cache on and the secret in the
// entry, it serves the first token run of the new context (a stored secret's token is tied to
// the store, and storing the secret ends what is cached).
platform::base::Status ProveCredentials(const Plan& plan, const pkg::token::SourceEnv& env) {
  pkg::token::Options opts = plan.token_options;
  pkg::token::SourceEnv with_iam = env;
  if (!with_iam.make_remote) with_iam.make_remote = pkg::token::NewRemoteSource;
  auto generator = pkg::token::NewTokenSource(opts, plan.principal, with_iam);
  if (!generator.ok()) {
    return generator.error().Prefixed("Validation: Create token generator failed: ");
  }
  auto tok = (*generator)->GetToken();
  if (!tok.ok()) return tok.error().Prefixed("Validation: Get token failed: ");
  return platform::base::OkStatus();
}

}  // namespace

platform::base::Status WritePlan(const Plan& plan, const pkg::kubeconfig::PathOptions& paths,
                                 const pkg::secrets::StoreEnv& store_env) {
  auto cfg = paths.GetStartingConfig();
  if (!cfg.ok()) return cfg.error();
  // Another run may write the files before this one takes their locks; only our own changes go
  // back, so that its entries stay.
  const pkg::kubeconfig::Config loaded = *cfg;
  if (platform::base::Status stored =
          pkg::secrets::StoreSecret(plan.token_options, plan.principal, store_env);
      !stored.ok()) {
    return stored;
  }

  const bool insecure = plan.token_options.insecure_skip_tls_verify;
  pkg::kubeconfig::Cluster& cluster = cfg->clusters[plan.cluster_name];
  cluster.server = plan.server;
  cluster.insecure_skip_tls_verify = insecure;
  if (insecure) {
    cluster.certificate_authority.clear();
    cluster.certificate_authority_data.clear();
  }
  // A given CA replaces the entry's: kubectl refuses an entry that has both a file and data.
  if (!plan.certificate_authority_data.empty()) {
    cluster.certificate_authority.clear();
    cluster.certificate_authority_data = plan.certificate_authority_data;
  }
  cfg->auth_infos[plan.user_entry_name] = plan.user;
  cfg->contexts[plan.context_name] =
      pkg::kubeconfig::Context{.cluster = plan.cluster_name, .user = plan.user_entry_name};
  cfg->current_context = plan.context_name;
  return pkg::kubeconfig::ModifyConfig(paths, *cfg, true, &loaded);
}

platform::base::Result<Plan> RunGenerateKubeconfig(platform::cli::Command& cmd,
                                                   platform::cli::Output& out,
                                                   platform::config::Registry& registry,
                                                   const RunEnv& env,
                                                   pkg::kubeconfig::PathOptions paths) {
  BindOptions(cmd, registry);
  const Inputs in = ReadInputs(registry);
  // Checked first, so that a run that cannot write its entry asks nothing of IAM.
  auto command = pkg::entry::ExecCommandName(env.program_args);
  if (command.ok() && in.exec_absolute_path) {
    const auto search_path = paths.env ? paths.env("PATH") : std::nullopt;
    command = platform::os::ProgramPath(env.program_args[0], search_path.value_or(""));
  }
  if (!command.ok()) return command.error();
  auto plan =
      MakePlan(in, *command, env.logging_flags ? env.logging_flags() : std::vector<std::string>(),
               *paths.file_system);
  if (!plan.ok()) return plan.error();
  if (in.validation) {
    if (platform::base::Status proven = ProveCredentials(*plan, env.source_env); !proven.ok()) {
      return proven.error();
    }
  }
  paths.explicit_path = in.kubeconfig;
  if (platform::base::Status written = WritePlan(*plan, paths, env.store_env); !written.ok()) {
    return written.error();
  }
  if (!in.validation) WarnUnproven(plan->token_options);
  out << "Switched to context " << platform::base::Quote(plan->context_name) << ".\n";
  return plan;
}

}  // namespace zeb::cmd::kubeconfig
