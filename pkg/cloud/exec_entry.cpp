#include "pkg/cloud/exec_entry.h"

#include "platform/os/os.h"

namespace zeb::pkg::cloud {

platform::base::Result<std::string> ExecCommandName(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return platform::base::Error(
        "cannot write the exec entry: the program was started without its name (empty argument "
        "vector)");
  }
  return platform::os::Base(argv[0]);
}

platform::kubeconfig::AuthInfo NewExecAuthInfo(const pkg::token::Options& opts,
                                               const std::string& command,
                                               const std::vector<std::string>& logging_flags) {
  using pkg::token::OptionOf;
  using pkg::token::Options;
  const bool access_key = pkg::token::MethodOf(opts) == pkg::token::Method::kAccessKey;
  // The entry always asks for the whole credential document.
  Options entry_opts = opts;
  entry_opts.token_only = false;
  auto arg = [&](auto field) { return OptionOf(field).FlagArgument(entry_opts); };

  std::vector<std::string> args = {
      "token",
      arg(&Options::iam_endpoint),
      arg(&Options::insecure_skip_tls_verify),
      arg(&Options::cache),
      arg(&Options::token_only),
  };
  if (!opts.project_id.empty()) args.push_back(arg(&Options::project_id));
  if (!opts.project_name.empty()) args.push_back(arg(&Options::project_name));
  if (access_key) {
    args.push_back(arg(&Options::access_key_id));
  } else {
    if (!opts.user_name.empty()) args.push_back(arg(&Options::user_name));
    args.push_back(arg(&Options::domain_name));
  }
  args.insert(args.end(), logging_flags.begin(), logging_flags.end());

  // The secret goes into the environment, under the variable that the token command reads when no
  // flag gives it.
  const pkg::token::TokenOption& secret =
      access_key ? OptionOf(&Options::secret_access_key) : OptionOf(&Options::password);
  platform::kubeconfig::ExecConfig exec;
  exec.api_version = pkg::token::kExecCredentialAPIVersion;
  exec.command = command;
  exec.args = std::move(args);
  exec.env = {{std::string(secret.env), secret.Value(opts)}};
  platform::kubeconfig::AuthInfo entry;
  entry.exec = std::move(exec);
  entry.holds_secret = true;
  return entry;
}

}  // namespace zeb::pkg::cloud
