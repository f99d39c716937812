// The process entry and the root command.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/command.h"
#include "platform/cli/output.h"
#include "platform/config/registry.h"

namespace zeb::cmd {

// How a program defines one of its commands on `cmd`, with the registry of its run and the
// process's argument vector.
using DefineFunc = void (*)(platform::cli::Command& cmd, platform::config::Registry& registry,
                            std::span<const std::string_view> program_args);

// The definitions of a program's commands: the commands themselves in the complete program; in
// the program kubectl runs, token::DefineServingHits and the hand-overs of cmd/hand_over.h, so
// that it links none of the other commands' code.
struct Commands {
  DefineFunc token;
  DefineFunc kubeconfig;
  DefineFunc logout;
};

// The program: the command tree, built once in main, and its run.
class App {
 public:
  // Start-up, in order: logging flags, the subcommands (their flags are defined when the command
  // line reaches them), version text. `argv` is the process's argument vector, program first;
  // its texts must outlive the App. `commands` defines the commands.
  App(std::vector<std::string_view> argv, const Commands& commands);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The root of the tree that Run executes; the page generator walks it too.
  platform::cli::Command& Root() { return root_; }

  // Runs the command line with the command's result on `out` and returns the exit status. This
  // is the one place where a failure becomes exit status 1: its note lines and then its message
  // go to `err` (after the framework's own "Error:" report, for an error of the command line).
  int Run(platform::cli::Output& out, platform::cli::Output& err);

 private:
  std::vector<std::string_view> argv_;  // the process's, program first
  // The one registry of the run: the running command binds its flags to it and reads them.
  platform::config::Registry registry_;
  platform::cli::Command root_;
  platform::cli::Command token_;
  platform::cli::Command logout_;
  platform::cli::Command kubeconfig_;
};

// The exit status of a finished command line: 0 on success; else 1, after the error's note lines
// and its message on `err`.
int ExitStatus(const platform::base::Status& s, platform::cli::Output& err);

}  // namespace zeb::cmd
