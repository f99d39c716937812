// The `generate-kubeconfig` command: binds its flags to the options below and writes the
// cluster, user and context entries of a ZEB endpoint into the kubeconfig.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/options/options.h"
#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/secrets/store.h"
#include "pkg/token/token.h"
#include "pkg/util/logs/logs.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::kubeconfig {

// The working record of one run. The six derived fields stay empty until Validate succeeds,
// and Validate sets them together at its end.
struct GenerateKubeconfigOptions {
  pkg::kubeconfig::PathOptions* config_access = nullptr;

  // What the command takes from its surroundings; tests replace these.
  platform::config::Registry* registry = nullptr;
  pkg::token::SourceEnv source_env;
  pkg::secrets::StoreEnv store_env;
  std::vector<std::string> program_args;  // the process's argument vector, program path first
  std::function<std::vector<std::string>()> logging_flags;

  std::string server_endpoint;
  std::string cluster_name;
  std::string user_entry_name;
  std::string context_name;
  // The file of the cluster's CA certificates that --certificate-authority named, in base64;
  // empty: the cluster entry keeps what it has.
  std::string certificate_authority_data;
  std::unique_ptr<pkg::token::Options> token_options;

  // Reads the options, derives the server URL, region and entry names and, when asked, proves
  // the credentials by getting one token.
  platform::base::Status Validate();
  // Validates, stores the secret in the store that the options name, then writes the cluster,
  // user and context entries and the current context.
  platform::base::Status Run();
  // The user entry for the validated options: only an exec section (pkg/entry/exec_entry.h).
  pkg::kubeconfig::AuthInfo GenerateAuthInfo() const;
  // What the entry runs: the program's bare name, or with --exec-absolute-path its absolute path.
  platform::base::Result<std::string> Command() const;
};

// The command's own options, in the order their flags follow the token flags.
std::array<options::CommandOption, 5> CommandOptions();

// The command and the state of its run. Its flags are defined when the command line reaches it.
struct KubeconfigCommand {
  // `program_args`: the process's argument vector, for the exec entry; `registry`: the one that
  // the run reads its options from.
  KubeconfigCommand(std::vector<std::string> program_args, platform::config::Registry& registry);
  KubeconfigCommand(const KubeconfigCommand&) = delete;
  KubeconfigCommand& operator=(const KubeconfigCommand&) = delete;

  pkg::kubeconfig::PathOptions paths;
  GenerateKubeconfigOptions options;
  platform::cli::Command command;
};

// Registers the command's flags on `cmd`: the token flags, then its own.
void AddFlags(platform::cli::Command& cmd);

// Binds the command's options to the flags of `cmd`: its own, then the token options.
void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry);

// The work of the action: binds the options, runs, and writes the switch line to `out`.
platform::base::Status RunGenerateKubeconfig(platform::cli::Command& cmd,
                                             platform::cli::Output& out,
                                             GenerateKubeconfigOptions& o);

}  // namespace zeb::cmd::kubeconfig
