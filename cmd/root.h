// The process entry and the root command.
#pragma once

#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace zeb::cmd {

// The program: the command tree, built once in main, and its run.
class App {
 public:
  // Start-up, in order: logging flags, generate-kubeconfig flags, token flags, version text;
  // then the subcommands are attached. `argv` is the process's argument vector, program first.
  explicit App(std::vector<std::string> argv);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The root of the tree that Run executes; the page generator walks it too.
  platform::cli::Command& Root() { return root_; }

  // Runs the command line; returns the exit status (failures end the process through Fatal).
  int Run();

 private:
  std::vector<std::string> args_;  // without the program
  platform::cli::Command root_;
};

}  // namespace zeb::cmd
