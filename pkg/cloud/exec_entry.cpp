#include "pkg/cloud/exec_entry.h"

#include "platform/os/os.h"

namespace zeb::pkg::cloud {

namespace {

std::string Flag(const char* name, const std::string& value) {
  return std::string("--") + name + "=" + value;
}

std::string Flag(const char* name, bool value) {
  return Flag(name, std::string(value ? "true" : "false"));
}

}  // namespace

platform::base::Result<std::string> ExecCommandName(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return platform::base::Error(
        "cannot write the exec entry: the program was started without its name (empty argument "
        "vector)");
  }
  return platform::os::Base(argv[0]);
}

platform::kubeconfig::AuthInfo NewExecAuthInfo(const pkg::token::TokenGeneratorOptions& opts,
                                               const std::string& command,
                                               const std::vector<std::string>& logging_flags) {
  const bool access_key = pkg::token::MethodOf(opts) == pkg::token::Method::kAccessKey;
  std::vector<std::string> args = {
      "token",
      Flag("iam-endpoint", opts.iam_endpoint),
      Flag("insecure-skip-tls-verify", opts.insecure_skip_tls_verify),
      Flag("cache", opts.cache_token),
      Flag("token-only", false),
  };
  if (!opts.project_id.empty()) args.push_back(Flag("project-id", opts.project_id));
  if (!opts.project_name.empty()) args.push_back(Flag("project-name", opts.project_name));
  if (access_key) {
    args.push_back(Flag("ak", opts.access_key_id));
  } else {
    if (!opts.user_name.empty()) args.push_back(Flag("user-name", opts.user_name));
    args.push_back(Flag("domain-name", opts.domain_name));
  }
  args.insert(args.end(), logging_flags.begin(), logging_flags.end());

  platform::kubeconfig::ExecConfig exec;
  exec.api_version = pkg::token::kExecCredentialAPIVersion;
  exec.command = command;
  exec.args = std::move(args);
  // The token command reads the secret from this variable when no flag gives it.
  exec.env = {access_key
                  ? platform::kubeconfig::ExecEnvVar{"SECRET_ACCESS_KEY", opts.secret_access_key}
                  : platform::kubeconfig::ExecEnvVar{"PASSWORD", opts.password}};
  platform::kubeconfig::AuthInfo entry;
  entry.exec = std::move(exec);
  entry.holds_secret = true;
  return entry;
}

}  // namespace zeb::pkg::cloud
