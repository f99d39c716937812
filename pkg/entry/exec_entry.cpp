#include "pkg/entry/exec_entry.h"

#include "pkg/token/identity.h"
#include "platform/os/os.h"

namespace zeb::pkg::entry {

platform::base::Result<std::string> ExecCommandName(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) {
    return platform::base::Error(
        "cannot write the exec entry: the program was started without its name (empty argument "
        "vector)");
  }
  return platform::os::Base(argv[0]);
}

std::string InstallHint() {
  return "zeb-iam-authenticator gets this entry's tokens from the cloud's IAM service. Install "
         "it on this machine (on Debian: the zeb-iam-authenticator package; from source: make "
         "build, then sudo make install) in a directory of the PATH that kubectl runs with. A "
         "tool that runs kubectl without your shell's PATH needs the entry written with "
         "zeb-iam-authenticator generate-kubeconfig --exec-absolute-path.\nREADME, once "
         "installed: " ZEB_INSTALLED_DOC_DIR "/README.md";
}

pkg::kubeconfig::AuthInfo NewExecAuthInfo(const pkg::token::Options& opts,
                                          const pkg::token::Principal& who,
                                          const std::string& command,
                                          const std::vector<std::string>& logging_flags) {
  using pkg::token::OptionOf;
  using pkg::token::Options;
  const bool access_key = who.method == pkg::token::Method::kAccessKey;
  // The entry always asks for the whole credential document. Every option that decides the
  // method, the account or the scope is given, empty where the entry has no value, because a
  // flag given empty wins over the variable: variables left in the shell that runs the client
  // (another key pair, another project) cannot make a run of this entry log in otherwise.
  Options entry_opts = opts;
  entry_opts.token_only = false;
  if (!access_key) entry_opts.access_key_id.clear();
  auto arg = [&](auto field) { return OptionOf(field).FlagArgument(entry_opts); };

  std::vector<std::string> args = {
      "token",
      arg(&Options::iam_endpoint),
      arg(&Options::insecure_skip_tls_verify),
      arg(&Options::cache),
      arg(&Options::token_only),
      arg(&Options::project_id),
      arg(&Options::project_name),
  };
  if (access_key) {
    args.push_back(arg(&Options::access_key_id));
  } else {
    args.push_back(arg(&Options::user_name));
    args.push_back(arg(&Options::domain_name));
    args.push_back(arg(&Options::access_key_id));
  }
  const pkg::token::TokenOption& secret =
      access_key ? OptionOf(&Options::secret_access_key) : OptionOf(&Options::password);
  // With a store, both secrets are given empty, so that one in the client's environment cannot
  // win over the stored one, and the store is named: with it, the access key ID alone keeps the
  // access-key method (pkg::token::MethodOf).
  const bool stored = who.store != pkg::token::StoreKind::kKubeconfig;
  if (stored) {
    entry_opts.password.clear();
    entry_opts.secret_access_key.clear();
    args.push_back(arg(&Options::password));
    args.push_back(arg(&Options::secret_access_key));
    args.push_back(arg(&Options::secret_store));
  }
  args.insert(args.end(), logging_flags.begin(), logging_flags.end());

  pkg::kubeconfig::ExecConfig exec;
  exec.api_version = pkg::token::kExecCredentialAPIVersion;
  exec.command = command;
  exec.args = std::move(args);
  exec.install_hint = InstallHint();
  pkg::kubeconfig::AuthInfo entry;
  if (!stored) {
    // The secret goes into the environment, under the variable that the token command reads when
    // no flag gives it.
    exec.env = {{std::string(secret.env), secret.Value(opts)}};
    entry.holds_secret = true;
  }
  entry.exec = std::move(exec);
  return entry;
}

}  // namespace zeb::pkg::entry
