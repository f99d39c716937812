#include "cmd/options/options.h"

#include <array>
#include <string>

#include "pkg/cloud/endpoints.h"

namespace zeb::cmd::options {

namespace {

constexpr std::string_view kIAMEndpointUsage =
    "Orvane IAM endpoint, i.e. " ZEB_EXAMPLE_IAM_ENDPOINT;
constexpr std::string_view kZEBEndpointUsage =
    "ZEB server endpoint, i.e. " ZEB_EXAMPLE_ZEB_ENDPOINT;

using enum Group;
// clang-format off
constexpr std::array kTable = {
    Option{"domain-name", kDomainName, "DOMAIN_NAME", false, "",
        "IAM domain name, typically your account name", kToken},
    Option{"user-name", kUserName, "USER_NAME", false, "",
        "IAM user name. Same as domain-name when using main account, otherwise use iam user name",
        kToken},
    Option{"password", kPassword, "PASSWORD", false, "", "IAM user password", kToken},
    Option{"ak", kAccessKeyID, "ACCESS_KEY_ID", false, "", "IAM access key ID", kToken},
    Option{"sk", kSecretAccessKey, "SECRET_ACCESS_KEY", false, "", "IAM secret access key", kToken},
    Option{"project-id", kProjectID, "PROJECT_ID", false, "",
        "IAM project id, project id and project name should not be empty at same time", kToken},
    Option{"project-name", kProjectName, "PROJECT_NAME", false, "",
        "IAM project name, project id and project name should not be empty at same time", kToken},
    Option{"iam-endpoint", kIAMEndpoint, "IAM_ENDPOINT", false, pkg::cloud::kGlobalIAMEndpoint,
        kIAMEndpointUsage, kToken},
    Option{"insecure-skip-tls-verify", kInsecureSkipTLSVerify, "INSECURE_SKIP_TLS_VERIFY", true,
        "false", "If true, the iam server's certificate will not be checked for validity.", kToken},
    Option{"cache", kCache, "CACHE", true, "true",
        "Cache the token credential on disk until it expires", kToken},
    Option{"token-only", kTokenOnly, "TOKEN_ONLY", true, "false",
        "Return token only for other tool integration", kToken},
    // Required: the variable is read only when the flag is given, which then wins.
    Option{"zeb-endpoint", kZEBEndpoint, "ZEB_ENDPOINT", false, "",
        kZEBEndpointUsage, kKubeconfig, true},
};
// clang-format on

void Register(platform::cli::Command& cmd, Group group) {
  for (const Option& o : Table()) {
    if (o.group != group) continue;
    std::string flag(o.flag);
    if (o.is_bool) {
      cmd.Flags().Bool(flag, o.default_value == "true", std::string(o.usage));
    } else {
      cmd.Flags().String(flag, std::string(o.default_value), std::string(o.usage));
    }
    if (o.required) (void)cmd.MarkFlagRequired(flag);
  }
}

void Bind(platform::cli::Command& cmd, platform::config::Registry& registry, Group group) {
  for (const Option& o : Table()) {
    if (o.group != group) continue;
    registry.Bind(o.key, cmd.Flags().Lookup(o.flag), o.env);
  }
}

}  // namespace

std::span<const Option> Table() { return kTable; }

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
  opts.iam_endpoint = registry.GetString(kIAMEndpoint);
  opts.insecure_skip_tls_verify = registry.GetBool(kInsecureSkipTLSVerify);
  opts.cache_token = registry.GetBool(kCache);
  opts.domain_name = registry.GetString(kDomainName);
  opts.user_name = registry.GetString(kUserName);
  opts.password = registry.GetString(kPassword);
  opts.project_id = registry.GetString(kProjectID);
  opts.project_name = registry.GetString(kProjectName);
  opts.access_key_id = registry.GetString(kAccessKeyID);
  opts.secret_access_key = registry.GetString(kSecretAccessKey);
  return opts;
}

}  // namespace zeb::cmd::options
