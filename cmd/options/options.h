// The token options on a command: flags registered from the table of pkg/token/options.h, bound
// to the option registry and read into the options record.
#pragma once

#include <string_view>

#include "pkg/secrets/store.h"
#include "pkg/token/options.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::options {

// The environment variable bound to a token option's flag; empty for any other flag.
std::string_view EnvironmentVariable(std::string_view flag);

// Registration, at start-up: the token flags on `cmd`.
void RegisterTokenFlags(platform::cli::Command& cmd);

// Binding to the flags of the running command, as the first step of its run.
void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry);

// Reads the bound token options into a new record.
pkg::token::Options ReadTokenOptions(const platform::config::Registry& registry);

// What the secret stores take from a run: the process's home directory and environment, and a
// prompt to unlock the keyring only for a person at a terminal.
pkg::secrets::StoreEnv StoreEnvironment();

}  // namespace zeb::cmd::options
