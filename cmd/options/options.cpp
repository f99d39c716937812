#include "cmd/options/options.h"

#include <vector>

#include "pkg/cloud/endpoints.h"

namespace zeb::cmd::options {

namespace {

std::vector<Option> MakeTable() {
  using enum Group;
  // clang-format off
  return {
      {"domain-name", kDomainName, "DOMAIN_NAME", false, "",
       "IAM domain name, typically your account name", kToken},
      {"user-name", kUserName, "USER_NAME", false, "",
       "IAM user name. Same as domain-name when using main account, otherwise use iam user name",
       kToken},
      {"password", kPassword, "PASSWORD", false, "", "IAM user password", kToken},
      {"ak", kAccessKeyID, "ACCESS_KEY_ID", false, "", "IAM access key ID", kToken},
      {"sk", kSecretAccessKey, "SECRET_ACCESS_KEY", false, "", "IAM secret access key", kToken},
      {"project-id", kProjectID, "PROJECT_ID", false, "",
       "IAM project id, project id and project name should not be empty at same time", kToken},
      {"project-name", kProjectName, "PROJECT_NAME", false, "",
       "IAM project name, project id and project name should not be empty at same time", kToken},
      {"iam-endpoint", kIAMEndpoint, "IAM_ENDPOINT", false, pkg::cloud::kGlobalIAMEndpoint,
       "Orvane IAM endpoint, i.e. " + pkg::cloud::kExampleIAMEndpoint, kToken},
      {"insecure-skip-tls-verify", kInsecureSkipTLSVerify, "INSECURE_SKIP_TLS_VERIFY", true,
       "false", "If true, the iam server's certificate will not be checked for validity.", kToken},
      {"cache", kCache, "CACHE", true, "true",
       "Cache the token credential on disk until it expires", kToken},
      {"token-only", kTokenOnly, "TOKEN_ONLY", true, "false",
       "Return token only for other tool integration", kToken},
      // Required: the variable is read only when the flag is given, which then wins.
      {"zeb-endpoint", kZEBEndpoint, "ZEB_ENDPOINT", false, "",
       "ZEB server endpoint, i.e. " + pkg::cloud::kExampleZEBEndpoint, kKubeconfig, true},
  };
  // clang-format on
}

void Register(platform::cli::Command& cmd, Group group) {
  for (const Option& o : Table()) {
    if (o.group != group) continue;
    if (o.is_bool) {
      cmd.Flags().Bool(o.flag, o.default_value == "true", o.usage);
    } else {
      cmd.Flags().String(o.flag, o.default_value, o.usage);
    }
    if (o.required) (void)cmd.MarkFlagRequired(o.flag);
  }
}

void Bind(platform::cli::Command& cmd, platform::config::Registry& registry, Group group) {
  for (const Option& o : Table()) {
    if (o.group != group) continue;
    registry.BindFlag(o.key, cmd.Flags().Lookup(o.flag));
    registry.BindEnv(o.key, o.env);
  }
}

}  // namespace

std::span<const Option> Table() {
  static const std::vector<Option> kTable = MakeTable();
  return kTable;
}

std::string_view EnvironmentVariable(std::string_view flag) {
  for (const Option& o : Table()) {
    if (o.group == Group::kToken && o.flag == flag) return o.env;
  }
  return {};
}

void TokenOptions(platform::cli::Command& cmd) { Register(cmd, Group::kToken); }

void KubeconfigOptions(platform::cli::Command& cmd) { Register(cmd, Group::kKubeconfig); }

void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  Bind(cmd, registry, Group::kToken);
}

void BindKubeconfigOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  Bind(cmd, registry, Group::kKubeconfig);
}

pkg::token::TokenGeneratorOptions ReadTokenOptions(const platform::config::Registry& registry) {
  pkg::token::TokenGeneratorOptions opts;
  opts.IAMEndpoint = registry.GetString(kIAMEndpoint);
  opts.InsecureSkipTLSVerify = registry.GetBool(kInsecureSkipTLSVerify);
  opts.CacheToken = registry.GetBool(kCache);
  opts.DomainName = registry.GetString(kDomainName);
  opts.UserName = registry.GetString(kUserName);
  opts.Password = registry.GetString(kPassword);
  opts.ProjectID = registry.GetString(kProjectID);
  opts.ProjectName = registry.GetString(kProjectName);
  opts.AccessKeyID = registry.GetString(kAccessKeyID);
  opts.SecretAccessKey = registry.GetString(kSecretAccessKey);
  return opts;
}

}  // namespace zeb::cmd::options
