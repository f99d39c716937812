// The user entry that a kubeconfig holds for this cloud: no credential, only an exec section
// that runs this program's `token` command with the options of the `generate-kubeconfig` call.
#pragma once

#include <string>
#include <vector>

#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/token/token.h"
#include "platform/base/error.h"

namespace zeb::pkg::entry {

// The command that the exec section runs: the last element of the program's own path (the
// first element of its argument vector), so that the client finds it through its search path.
// Fails when the process was started without a program name.
platform::base::Result<std::string> ExecCommandName(const std::vector<std::string>& argv);

// What the client shows when it cannot run the entry's command: how to install the program,
// what to do for tools that run kubectl without the shell's PATH, and where the README is.
std::string InstallHint();

// A new user entry whose only content is the exec section, for the options resolved into `who`. The
// arguments are "token", the IAM endpoint, the TLS, cache and token-only switches, the project ID
// and name, then the access key ID (access-key method) or the user and domain names and an empty
// access key ID (password method), then `logging_flags` as given; a project field without a value
// is given empty. So the entry fixes its method, account and scope whatever the client's
// environment holds. The secret of the method goes into the section's environment, never into its
// arguments; with a secret store (file, keyring or prompt) the arguments end in both secret flags
// given empty and the store's name instead, and the section has no environment. The section carries
// InstallHint().
pkg::kubeconfig::AuthInfo NewExecAuthInfo(const pkg::token::Options& opts,
                                          const pkg::token::Principal& who,
                                          const std::string& command,
                                          const std::vector<std::string>& logging_flags);

}  // namespace zeb::pkg::entry
