// The options of a command: flags registered from a table, bound to the option registry when the
// command runs and read from it by key. The token options come from the table of
// pkg/token/options.h; a command's own options from a table of CommandOption rows beside it.
#pragma once

#include <span>
#include <string_view>

#include "pkg/secrets/store.h"
#include "pkg/token/options.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::options {

// An option of one command alone, read like the token options: through the registry, by `key`.
// A command makes its rows in a function rather than keeping them in a static table, whose
// pointers the loader would relocate on every run, a token run included.
struct CommandOption {
  enum class Kind { kText, kBoolean, kFile };  // kFile: a text that names a file

  std::string_view flag;
  std::string_view env;  // empty: only the flag sets it
  std::string_view key;
  std::string_view default_value;  // "true" or "false" for a boolean
  std::string_view usage;
  Kind kind = Kind::kText;
  bool required = false;  // the framework fails before the run when the flag is not given
};

// The environment variable bound to a token option's flag; empty for any other flag.
std::string_view EnvironmentVariable(std::string_view flag);

// Registration, at start-up: the token flags, then the command's own in table order.
void RegisterTokenFlags(platform::cli::Command& cmd);
void RegisterFlags(platform::cli::Command& cmd, std::span<const CommandOption> own);

// Binding to the flags of the running command, as the first step of its run.
void BindTokenOptions(platform::cli::Command& cmd, platform::config::Registry& registry);
void BindOptions(platform::cli::Command& cmd, platform::config::Registry& registry,
                 std::span<const CommandOption> own);

// Reads the bound token options into a new record.
pkg::token::Options ReadTokenOptions(const platform::config::Registry& registry);

// What the secret stores take from a run: the process's home directory and environment, and a
// prompt to unlock the keyring only for a person at a terminal.
pkg::secrets::StoreEnv StoreEnvironment();

}  // namespace zeb::cmd::options
