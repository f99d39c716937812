// The `generate-kubeconfig` command and the exec entry that it writes.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "pkg/token/token.h"
#include "pkg/util/logs/logs.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"
#include "platform/kubeconfig/kubeconfig.h"

namespace zeb::cmd::kubeconfig {

// The working record of the command. The five derived fields stay empty until `validate`
// succeeds, and `validate` sets them together at its end.
struct generateKubeconfigOptions {
  platform::kubeconfig::PathOptions* configAccess = nullptr;
  std::string serverEndpoint;
  std::string clusterName;
  std::string userName;  // the name of the user entry, not the IAM user name
  std::string contextName;
  std::unique_ptr<pkg::token::TokenGeneratorOptions> tokenOptions;
  bool needValidation = true;

  // What the command takes from its surroundings; tests replace these.
  platform::config::Registry* registry = &platform::config::Global();
  pkg::token::GeneratorEnv generatorEnv;
  std::vector<std::string> programArgs;  // the process's argument vector, program path first
  std::function<std::vector<std::string>()> loggingFlags = [] {
    return pkg::util::logs::LoggingFlagToSlice();
  };

  // Reads the options, derives the server URL, region and entry names and, when asked, proves
  // the credentials by getting one token.
  platform::base::Status validate();
  // Validates, then writes the cluster, user and context entries and the current context.
  platform::base::Status run();
  // The user entry: only an exec section that runs this program's `token` command.
  platform::kubeconfig::AuthInfo generateAuthInfo() const;
};

// The process-wide record that the command handler works on.
extern generateKubeconfigOptions kubeconfigOptions;

platform::cli::Command& KubeconfigCmd();

// Start-up registration: creates the default path options and registers the command's flags.
void RegisterFlags();

// Registers the command's flags on `cmd`, storing `validation` into `o.needValidation` and
// `kubeconfig` into the explicit path of `o.configAccess`, which must be set.
void AddFlags(platform::cli::Command& cmd, generateKubeconfigOptions& o);

// Keeps the process's argument vector for the exec entry; called by the entry before the
// command line runs.
void SetProgramArgs(std::vector<std::string> args);

// The work of the handler: binds the options, runs, and writes the switch line to `out`. The
// error is the message that the command ends with.
platform::base::Status RunGenerateKubeconfig(platform::cli::Command& cmd, std::ostream& out,
                                             generateKubeconfigOptions& o);

// The handler that the framework calls; it ends the process through Fatal on failure.
void Run(platform::cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace zeb::cmd::kubeconfig
