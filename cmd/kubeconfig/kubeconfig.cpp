#include "cmd/kubeconfig/kubeconfig.h"

#include "cmd/options/options.h"
#include "pkg/cloud/endpoints.h"
#include "pkg/cloud/region.h"
#include "pkg/entry/exec_entry.h"
#include "pkg/token/identity.h"
#include "platform/base/strings.h"
#include "platform/log/log.h"
#include "platform/os/path.h"
#include "platform/url/url.h"

namespace zeb::cmd::kubeconfig {

namespace {

#define ZEB_KUBECONFIG_EXAMPLE \
  "   zeb-iam-authenticator generate-kubeconfig --zeb-endpoint=" ZEB_EXAMPLE_ZEB_ENDPOINT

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
constexpr char kKubeconfigKey[] = "kubeconfig.kubeconfig";
constexpr char kCertificateAuthorityKey[] = "kubeconfig.certificate-authority";
constexpr char kExecAbsolutePathKey[] = "kubeconfig.exec-absolute-path";

// A secret stored without a token to prove it replaced whatever the store held for the identity,
// a proven one too: the user should know before kubectl finds out.
void WarnUnproven(const pkg::token::Options& opts) {
  auto store = pkg::token::ParseStoreKind(opts.secret_store);
  if (!pkg::token::NamesSecretStore(opts) || !store.ok() ||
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

KubeconfigCommand::KubeconfigCommand(std::vector<std::string> program_args,
                                     platform::config::Registry& registry) {
  options.config_access = &paths;
  options.registry = &registry;
  options.program_args = std::move(program_args);
  command.use = "generate-kubeconfig";
  command.short_desc = "Generate or modify kubeconfig files based on user configuration";
  command.long_desc = kLongHelp;
  command.run = [this](platform::cli::Command& cmd, const std::vector<std::string>&,
                       platform::cli::Output& out) {
    // The home file and the environment are looked up here, not at start-up, which every
    // token run would pay for.
    paths = pkg::kubeconfig::NewDefaultPathOptions();
    options.store_env = options::StoreEnvironment();
    options.logging_flags = [&cmd] {
      return pkg::util::logs::LoggingFlagToSlice(cmd.GlobalFlags());
    };
    return RunGenerateKubeconfig(cmd, out, options);
  };
  command.DefineFlagsLater([this] { AddFlags(command); });
}

void AddFlags(platform::cli::Command& cmd) {
  options::RegisterTokenFlags(cmd);
  options::RegisterFlags(cmd, CommandOptions());
}

platform::base::Status GenerateKubeconfigOptions::Validate() {
  const std::string endpoint = registry->GetString(kZEBEndpointKey);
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
  // Only the host (with its port) is kept.
  std::string server = "https://" + u->host;

  auto opts = std::make_unique<pkg::token::Options>(options::ReadTokenOptions(*registry));
  const std::string region = pkg::cloud::GetRegionNameFromEndpoint(u->host);
  if (!region.empty()) {
    opts->project_name = region;
    VLOG(2) << "Guessing region name based on zeb endpoint " << platform::base::Quote(u->host)
            << " as " << region;
  } else if (opts->project_id.empty() && opts->project_name.empty()) {
    return platform::base::Error(
        "Guessing region name with zeb endpoint failed, please specify project id or name");
  }
  if (opts->iam_endpoint.empty()) {
    opts->iam_endpoint = pkg::cloud::RegionalIAMEndpoint(region);
    VLOG(2) << "IAM endpoint not specified, guessing as "
            << platform::base::Quote(opts->iam_endpoint);
  }
  opts->user_name = pkg::token::PasswordUserName(*opts);
  if (auto store = pkg::secrets::ParseStoreKind(opts->secret_store); !store.ok()) {
    return store.error();
  }
  std::string ca_data;
  if (const std::string ca = registry->GetString(kCertificateAuthorityKey); !ca.empty()) {
    if (opts->insecure_skip_tls_verify) {
      return platform::base::Error(
          "--certificate-authority and --insecure-skip-tls-verify contradict each other: give one "
          "of them");
    }
    auto data = pkg::kubeconfig::CertificateAuthorityData(*config_access->file_system, ca);
    if (!data.ok()) return data.error();
    ca_data = std::move(*data);
  }

  platform::base::Status valid = pkg::token::ValidateTokenOptions(*opts);
  if (!valid.ok()) return valid;

  if (registry->GetBool(kValidationKey)) {
    auto generator = pkg::token::NewTokenSource(*opts, source_env);
    if (!generator.ok()) {
      return generator.error().Prefixed("Validation: Create token generator failed: ");
    }
    auto tok = (*generator)->GetToken();
    if (!tok.ok()) return tok.error().Prefixed("Validation: Get token failed: ");
  }

  const std::string identity = pkg::token::Account(*opts);
  token_options = std::move(opts);
  server_endpoint = std::move(server);
  cluster_name = "zeb-cluster-" + region;
  user_entry_name = "zeb-user-" + region + "-" + identity;
  context_name = "zeb-context-" + region + "-" + identity;
  certificate_authority_data = std::move(ca_data);
  return platform::base::OkStatus();
}

platform::base::Result<std::string> GenerateKubeconfigOptions::Command() const {
  auto name = pkg::entry::ExecCommandName(program_args);
  if (!name.ok() || !registry->GetBool(kExecAbsolutePathKey)) return name;
  const auto search_path = config_access->env ? config_access->env("PATH") : std::nullopt;
  return platform::os::ProgramPath(program_args[0], search_path.value_or(""));
}

pkg::kubeconfig::AuthInfo GenerateKubeconfigOptions::GenerateAuthInfo() const {
  if (!token_options) return {};
  auto command = Command();
  return pkg::entry::NewExecAuthInfo(*token_options, command.ok() ? *command : "",
                                     logging_flags ? logging_flags() : std::vector<std::string>());
}

platform::base::Status GenerateKubeconfigOptions::Run() {
  // Checked first, so that a run that cannot write its entry asks nothing of IAM.
  auto command = Command();
  if (!command.ok()) return command.error();
  platform::base::Status valid = Validate();
  if (!valid.ok()) return valid;

  config_access->explicit_path = registry->GetString(kKubeconfigKey);
  auto cfg = config_access->GetStartingConfig();
  if (!cfg.ok()) return cfg.error();
  // Another run may write the files before this one takes their locks; only our own changes go
  // back, so that its entries stay.
  const pkg::kubeconfig::Config loaded = *cfg;
  if (platform::base::Status stored = pkg::secrets::StoreSecret(*token_options, store_env);
      !stored.ok()) {
    return stored;
  }

  // An existing cluster entry is changed in place: its other settings and its file stay.
  pkg::kubeconfig::Cluster& cluster = cfg->clusters[cluster_name];
  cluster.server = server_endpoint;
  cluster.insecure_skip_tls_verify = token_options->insecure_skip_tls_verify;
  if (token_options->insecure_skip_tls_verify) {
    cluster.certificate_authority.clear();
    cluster.certificate_authority_data.clear();
  }
  // A given CA replaces the entry's: kubectl refuses an entry that has both a file and data.
  if (!certificate_authority_data.empty()) {
    cluster.certificate_authority.clear();
    cluster.certificate_authority_data = certificate_authority_data;
  }
  cfg->auth_infos[user_entry_name] = GenerateAuthInfo();
  cfg->contexts[context_name] =
      pkg::kubeconfig::Context{.cluster = cluster_name, .user = user_entry_name};
  cfg->current_context = context_name;
  return pkg::kubeconfig::ModifyConfig(*config_access, *cfg, true, &loaded);
}

void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  options::BindOptions(cmd, registry, CommandOptions());
  options::BindTokenOptions(cmd, registry);
}

platform::base::Status RunGenerateKubeconfig(platform::cli::Command& cmd,
                                             platform::cli::Output& out,
                                             GenerateKubeconfigOptions& o) {
  BindOptions(cmd, *o.registry);
  platform::base::Status s = o.Run();
  if (!s.ok()) return s;
  if (!o.registry->GetBool(kValidationKey)) WarnUnproven(*o.token_options);
  out << "Switched to context " << platform::base::Quote(o.context_name) << ".\n";
  return platform::base::OkStatus();
}

}  // namespace zeb::cmd::kubeconfig
