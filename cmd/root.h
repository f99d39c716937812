// The process entry and the root command.
#pragma once

#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace zeb::cmd {

platform::cli::Command& RootCmd();

// Start-up, in order: logging flags, generate-kubeconfig flags, token flags, version text.
void SetUp();

// Attaches the subcommands to the root (token, then generate-kubeconfig) and returns the root:
// the tree that Main runs, which the page generator walks too. Called once, after SetUp.
platform::cli::Command& BuildCommandTree();

// Runs the command line (all arguments but the program name); returns the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace zeb::cmd
