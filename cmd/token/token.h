// The `token` command: reads the token options, gets a token and prints it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace tokencmd {

// The command record.
cli::Command& TokenCmd();

// Start-up registration of the command's flags.
void RegisterFlags();

// The work of a run: binds and reads the options, gets a token and writes the document (or the
// bare token) and a newline to `out`. The error is the message that the run ends with.
base::Status RunToken(cli::Command& cmd, std::ostream& out,
                      const token::GeneratorEnv& env = {},
                      config::Registry& registry = config::Global());

// The run that the framework calls; it ends the process through Fatal on failure.
void Run(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace tokencmd
