#include "cmd/options/options.h"

#include "pkg/cloud/endpoints.h"

namespace zeb::cmd::options {

namespace {

struct Option {
  const char* flag;
  const char* key;
  const char* env;
};

const Option kBasic[] = {
    {"domain-name", kDomainName, "DOMAIN_NAME"},
    {"user-name", kUserName, "USER_NAME"},
    {"password", kPassword, "PASSWORD"},
    {"ak", kAccessKeyID, "ACCESS_KEY_ID"},
    {"sk", kSecretAccessKey, "SECRET_ACCESS_KEY"},
    {"project-id", kProjectID, "PROJECT_ID"},
    {"project-name", kProjectName, "PROJECT_NAME"},
};

const Option kMore[] = {
    {"iam-endpoint", kIAMEndpoint, "IAM_ENDPOINT"},
    {"cache", kCache, "CACHE"},
    {"token-only", kTokenOnly, "TOKEN_ONLY"},
    {"insecure-skip-tls-verify", kInsecureSkipTLSVerify, "INSECURE_SKIP_TLS_VERIFY"},
};

void Bind(platform::cli::Command& cmd, platform::config::Registry& registry, const Option& o) {
  registry.BindFlag(o.key, cmd.Flags().Lookup(o.flag));
  registry.BindEnv(o.key, o.env);
}

}  // namespace

void BasicTokenOptions(platform::cli::Command& cmd) {
  platform::cli::FlagSet& f = cmd.Flags();
  f.String("domain-name", "", "IAM domain name, typically your account name");
  f.String(
      "user-name", "",
      "IAM user name. Same as domain-name when using main account, otherwise use iam user name");
  f.String("password", "", "IAM user password");
  f.String("ak", "", "IAM access key ID");
  f.String("sk", "", "IAM secret access key");
  f.String("project-id", "",
           "IAM project id, project id and project name should not be empty at same time");
  f.String("project-name", "",
           "IAM project name, project id and project name should not be empty at same time");
}

void TokenOptions(platform::cli::Command& cmd) {
  BasicTokenOptions(cmd);
  platform::cli::FlagSet& f = cmd.Flags();
  f.String("iam-endpoint", pkg::cloud::kGlobalIAMEndpoint, "Orvane IAM endpoint, i.e. " + pkg::cloud::kExampleIAMEndpoint);
  f.Bool("insecure-skip-tls-verify", false,
         "If true, the iam server's certificate will not be checked for validity.");
  f.Bool("cache", true, "Cache the token credential on disk until it expires");
  f.Bool("token-only", false, "Return token only for other tool integration");
}

void KubeconfigOptions(platform::cli::Command& cmd) {
  cmd.Flags().String("zeb-endpoint", "", "ZEB server endpoint, i.e. " + pkg::cloud::kExampleZEBEndpoint);
  (void)cmd.MarkFlagRequired("zeb-endpoint");
}

void BindBasicTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  for (const Option& o : kBasic) Bind(cmd, registry, o);
}

void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  BindBasicTokenOptions(cmd, registry);
  for (const Option& o : kMore) Bind(cmd, registry, o);
}

void BindKubeconfigOptions(platform::cli::Command& cmd, platform::config::Registry& registry) {
  Bind(cmd, registry, Option{"zeb-endpoint", kZEBEndpoint, "ZEB_ENDPOINT"});
}

std::string_view EnvironmentVariable(std::string_view flag) {
  for (const Option& o : kBasic) {
    if (o.flag == flag) return o.env;
  }
  for (const Option& o : kMore) {
    if (o.flag == flag) return o.env;
  }
  return {};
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
