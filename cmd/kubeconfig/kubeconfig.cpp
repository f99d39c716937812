#include "cmd/kubeconfig/kubeconfig.h"

#include <glog/logging.h>

#include <iostream>

#include "pkg/cloud/endpoints.h"
#include "cmd/options/options.h"
#include "pkg/util/fatal.h"
#include "pkg/cloud/region.h"
#include "platform/base/strings.h"
#include "platform/os/os.h"
#include "platform/url/url.h"

namespace zeb::cmd::kubeconfig {

generateKubeconfigOptions kubeconfigOptions;

namespace {

platform::kubeconfig::PathOptions pathOptions;

std::string LongHelp() {
  const std::string example =
      "   zeb-iam-authenticator generate-kubeconfig --zeb-endpoint=" + pkg::cloud::kExampleZEBEndpoint;
  const std::vector<std::string> lines = {
      "Generate or modify kubeconfig files based on user configuration.",
      "",
      "Sets a cluster entry, a user entry and a context entry in kubeconfig and use this context "
      "as the current-context.",
      "",
      "  The loading order follows these rules:",
      "\t ",
      "   1.  If the --kubeconfig flag is set, then only that file is loaded. The flag may only be "
      "set once and no merging takes",
      "place.",
      "   2.  If $KUBECONFIG environment variable is set, then it is used as a list of paths "
      "(normal path delimiting rules for",
      "your system). These paths are merged. When a value is modified, it is modified in the file "
      "that defines the stanza. When",
      "a value is created, it is created in the first file that exists. If no files in the chain "
      "exist, then it creates the",
      "last file in the list.",
      "   3.  Otherwise, ${HOME}/.kube/config is used and no merging takes place.",
      "",
      " Examples:",
      "   # Generate kubeconfig to ${HOME}/.kube/config using aksk",
      example + " --ak=*** --sk=***",
      "   # Generate kubeconfig to ${HOME}/.kube/config using domain name and password",
      example + " --domain-name=*** --password=***",
  };
  return platform::base::Join(lines, "\n");
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

bool UsesAccessKey(const pkg::token::TokenGeneratorOptions& o) {
  return !o.AccessKeyID.empty() && !o.SecretAccessKey.empty();
}

platform::base::Status CheckProgramName(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) {
    return platform::base::Error(
        "cannot write the exec entry: the program was started without its name (empty argument "
        "vector)");
  }
  return platform::base::OkStatus();
}

}  // namespace

platform::cli::Command& KubeconfigCmd() {
  static platform::cli::Command cmd = [] {
    platform::cli::Command c;
    c.use = "generate-kubeconfig";
    c.shortDesc = "Generate or modify kubeconfig files based on user configuration";
    c.longDesc = LongHelp();
    c.run = Run;
    return c;
  }();
  return cmd;
}

void AddFlags(platform::cli::Command& cmd, generateKubeconfigOptions& o) {
  options::TokenOptions(cmd);
  options::KubeconfigOptions(cmd);
  cmd.Flags().BoolVar(&o.needValidation, "validation", true,
                      "Validate kubeconfig by trying to access ZEB with existing config");
  platform::kubeconfig::PathOptions& paths = *o.configAccess;
  cmd.Flags().StringVar(&paths.explicitPath, paths.explicitFileFlag, paths.explicitPath,
                        "use a particular kubeconfig file");
}

void RegisterFlags() {
  pathOptions = platform::kubeconfig::NewDefaultPathOptions();
  kubeconfigOptions.configAccess = &pathOptions;
  AddFlags(KubeconfigCmd(), kubeconfigOptions);
}

void SetProgramArgs(std::vector<std::string> args) {
  kubeconfigOptions.programArgs = std::move(args);
}

platform::base::Status generateKubeconfigOptions::validate() {
  const platform::config::Registry& reg = *registry;
  const std::string endpoint = reg.GetString(options::kZEBEndpoint);
  if (endpoint.empty()) return platform::base::Error("Error: ZEB endpoint not specified");
  auto u = platform::url::Parse(endpoint);
  if (!u.ok()) {
    return platform::base::Error("Error: Parse ZEB endpoint " + platform::base::Quote(endpoint) +
                                 " failed: " + u.error().message());
  }
  VLOG(4) << "ZEB endpoint url scheme: " << platform::base::Quote(u->scheme)
          << ", host: " << platform::base::Quote(u->host);
  // Only the host (with its port) is kept: a bare host name parses as a path, leaving no host.
  std::string server = "https://" + u->host;

  auto opts = std::make_unique<pkg::token::TokenGeneratorOptions>();
  opts->IAMEndpoint = reg.GetString(options::kIAMEndpoint);
  opts->InsecureSkipTLSVerify = reg.GetBool(options::kInsecureSkipTLSVerify);
  opts->DomainName = reg.GetString(options::kDomainName);
  opts->UserName = reg.GetString(options::kUserName);
  opts->Password = reg.GetString(options::kPassword);
  opts->AccessKeyID = reg.GetString(options::kAccessKeyID);
  opts->SecretAccessKey = reg.GetString(options::kSecretAccessKey);
  opts->ProjectID = reg.GetString(options::kProjectID);
  opts->ProjectName = reg.GetString(options::kProjectName);
  opts->CacheToken = reg.GetBool(options::kCache);

  const std::string region = pkg::cloud::GetRegionNameFromEndpoint(u->host);
  if (!region.empty()) {
    opts->ProjectName = region;
    VLOG(2) << "Guessing region name based on zeb endpoint " << platform::base::Quote(u->host)
            << " as " << region;
  } else if (opts->ProjectID.empty() && opts->ProjectName.empty()) {
    return platform::base::Error(
        "Guessing region name with zeb endpoint failed, please specify project id or name");
  }
  if (opts->IAMEndpoint.empty()) {
    opts->IAMEndpoint = pkg::cloud::RegionalIAMEndpoint(region);
    VLOG(2) << "IAM endpoint not specified, guessing as "
            << platform::base::Quote(opts->IAMEndpoint);
  }
  if (opts->UserName.empty()) opts->UserName = opts->DomainName;

  platform::base::Status valid = pkg::token::ValidateTokenOptions(*opts);
  if (!valid.ok()) return valid;

  if (needValidation) {
    auto generator = pkg::token::NewTokenGenerator(*opts, generatorEnv);
    if (!generator.ok()) {
      return platform::base::Error("Validation: Create token generator failed: " +
                                   generator.error().message());
    }
    auto tok = (*generator)->GetToken();
    if (!tok.ok())
      return platform::base::Error("Validation: Get token failed: " + tok.error().message());
  }

  const std::string identity = !opts->AccessKeyID.empty() || !opts->SecretAccessKey.empty()
                                   ? opts->AccessKeyID
                                   : opts->UserName;
  tokenOptions = std::move(opts);
  serverEndpoint = std::move(server);
  clusterName = "zeb-cluster-" + region;
  userName = "zeb-user-" + region + "-" + identity;
  contextName = "zeb-context-" + region + "-" + identity;
  return platform::base::OkStatus();
}

platform::kubeconfig::AuthInfo generateKubeconfigOptions::generateAuthInfo() const {
  platform::kubeconfig::AuthInfo entry;
  if (!tokenOptions) return entry;
  const pkg::token::TokenGeneratorOptions& o = *tokenOptions;
  const bool accessKey = UsesAccessKey(o);

  std::vector<std::string> tail;
  if (!o.ProjectID.empty()) tail.push_back("--project-id=" + o.ProjectID);
  if (!o.ProjectName.empty()) tail.push_back("--project-name=" + o.ProjectName);
  if (accessKey) {
    tail.push_back("--ak=" + o.AccessKeyID);
  } else {
    if (!o.UserName.empty()) tail.push_back("--user-name=" + o.UserName);
    tail.push_back("--domain-name=" + o.DomainName);
  }
  if (loggingFlags) {
    for (std::string& flag : loggingFlags()) tail.push_back(std::move(flag));
  }

  std::vector<std::string> args = {
      "token",
      "--iam-endpoint=" + o.IAMEndpoint,
      std::string("--insecure-skip-tls-verify=") + BoolText(o.InsecureSkipTLSVerify),
      std::string("--cache=") + BoolText(o.CacheToken),
      "--token-only=false",
  };
  args.insert(args.end(), tail.begin(), tail.end());

  platform::kubeconfig::ExecConfig exec;
  exec.apiVersion = pkg::token::kExecCredentialAPIVersion;
  exec.command = programArgs.empty() ? "" : platform::os::Base(programArgs[0]);
  exec.args = std::move(args);
  // The secret goes into the environment of the token command, never into its arguments.
  exec.env = {accessKey ? platform::kubeconfig::ExecEnvVar{"SECRET_ACCESS_KEY", o.SecretAccessKey}
                        : platform::kubeconfig::ExecEnvVar{"PASSWORD", o.Password}};
  entry.exec = std::move(exec);
  entry.holdsSecret = true;
  return entry;
}

platform::base::Status generateKubeconfigOptions::run() {
  // Checked first, so that a run that cannot write its entry asks nothing of IAM.
  platform::base::Status named = CheckProgramName(programArgs);
  if (!named.ok()) return named;
  platform::base::Status valid = validate();
  if (!valid.ok()) return valid;

  auto cfg = configAccess->GetStartingConfig();
  if (!cfg.ok()) return cfg.error();
  // Another run may write the files before this one takes their locks; only our own changes go
  // back, so that its entries stay.
  const platform::kubeconfig::Config loaded = *cfg;

  // An existing cluster entry is changed in place: its other settings and its file stay.
  platform::kubeconfig::Cluster& cluster = cfg->clusters[clusterName];
  cluster.server = serverEndpoint;
  cluster.insecureSkipTLSVerify = tokenOptions->InsecureSkipTLSVerify;
  if (tokenOptions->InsecureSkipTLSVerify) {
    cluster.certificateAuthority.clear();
    cluster.certificateAuthorityData.clear();
  }
  cfg->authInfos[userName] = generateAuthInfo();
  cfg->contexts[contextName] =
      platform::kubeconfig::Context{.cluster = clusterName, .user = userName};
  cfg->currentContext = contextName;
  return platform::kubeconfig::ModifyConfig(*configAccess, *cfg, true, &loaded);
}

platform::base::Status RunGenerateKubeconfig(platform::cli::Command& cmd, std::ostream& out,
                                             generateKubeconfigOptions& o) {
  options::BindKubeconfigOptions(cmd, *o.registry);
  options::BindTokenOptions(cmd, *o.registry);
  platform::base::Status s = o.run();
  if (!s.ok()) return s;
  out << "Switched to context " << platform::base::Quote(o.contextName) << ".\n";
  out.flush();
  return platform::base::OkStatus();
}

void Run(platform::cli::Command& cmd, const std::vector<std::string>&) {
  platform::base::Status s = RunGenerateKubeconfig(cmd, std::cout, kubeconfigOptions);
  if (!s.ok()) pkg::util::Fatal(s.error());
}

}  // namespace zeb::cmd::kubeconfig
