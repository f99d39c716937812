// The `generate-kubeconfig` command: from the ZEB endpoint and the token options, a plan of the
// cluster, user and context entries (no file, no network), then, once the credentials are
// proven, one write of the plan into the kubeconfig.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cmd/options/options.h"
#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/secrets/store.h"
#include "pkg/token/identity.h"
#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"
#include "platform/os/file.h"

namespace zeb::cmd::kubeconfig {

// The command's own options, in the order their flags follow the token flags.
std::array<options::CommandOption, 5> CommandOptions();

// What a run is asked for, as its flags and variables give it.
struct Inputs {
  std::string zeb_endpoint;
  pkg::token::Options token_options;
  bool validation = true;
  std::string kubeconfig;             // the explicit file; empty: the loading rules decide
  std::string certificate_authority;  // the cluster's CA file; empty: the entry keeps its CA
  bool exec_absolute_path = false;    // the entry runs the program by its absolute path
};

// Reads the inputs of the running command from `registry`, to which its flags are bound.
Inputs ReadInputs(const platform::config::Registry& registry);

// What a run writes: the three entries and the current context, and the token options they were
// made from.
struct Plan {
  // The token options with the region as project name, the IAM endpoint and the user name
  // derived.
  pkg::token::Options token_options;
  std::string server;  // the cluster's: https:// and the endpoint's host
  std::string cluster_name;
  std::string user_entry_name;
  std::string context_name;
  pkg::kubeconfig::AuthInfo user;   // only an exec section that runs `command` (pkg/entry)
  pkg::token::Principal principal;  // who the entry logs in as, resolved from token_options
  // The CA file that the inputs name, in base64; empty: the cluster entry keeps what it has.
  std::string certificate_authority_data;
};

// The plan for `in`, or why there is none. Reads no kubeconfig and asks no server; the one file
// it reads is the CA file that the inputs name, through `fs`.
platform::base::Result<Plan> MakePlan(const Inputs& in, const std::string& command,
                                      const std::vector<std::string>& logging_flags,
                                      const platform::os::FileSystem& fs);

// What the command takes from its surroundings; tests replace these.
struct RunEnv {
  pkg::token::SourceEnv source_env;
  pkg::secrets::StoreEnv store_env;
  std::vector<std::string> program_args;  // the process's argument vector, program path first
  std::function<std::vector<std::string>()> logging_flags;
};

// Stores the secret in the store that the plan's options name, then writes the plan into the
// kubeconfig files of `paths`: an existing cluster entry keeps its other settings and its file,
// the user and context entries are replaced.
platform::base::Status WritePlan(const Plan& plan, const pkg::kubeconfig::PathOptions& paths,
                                 const pkg::secrets::StoreEnv& store_env);

// Makes `cmd` the `generate-kubeconfig` command, whose run reads its options through
// `registry`; `program_args` is the process's argument vector, for the exec entry. Both must
// outlive the command. Its flags are defined when the command line reaches it.
void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> program_args);

// Registers the command's flags on `cmd`: the token flags, then its own.
void AddFlags(platform::cli::Command& cmd);

// Binds the command's options to the flags of `cmd`: its own, then the token options.
void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry);

// The work of a run: binds and reads the options, makes the plan, proves the credentials when
// asked, writes the plan into the kubeconfig of `paths` (its explicit file from the inputs) and
// the switch line to `out`. Returns the plan written.
platform::base::Result<Plan> RunGenerateKubeconfig(platform::cli::Command& cmd,
                                                   platform::cli::Output& out,
                                                   platform::config::Registry& registry,
                                                   const RunEnv& env,
                                                   pkg::kubeconfig::PathOptions paths);

}  // namespace zeb::cmd::kubeconfig
