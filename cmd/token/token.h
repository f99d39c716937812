// The `token` command: reads the token options, gets a token and prints it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::token {

// Makes `cmd` the `token` command, whose run reads its options through `registry`; its flags are
// defined when the command line reaches it.
void Define(platform::cli::Command& cmd, platform::config::Registry& registry);

// Makes the token source from the options that the run has read; tests replace it.
using SourceFactory =
    std::function<platform::base::Result<std::unique_ptr<pkg::token::TokenSource>>(
        pkg::token::Options& opts, bool for_client)>;

// pkg::token::NewTokenSource with the real surroundings, after the secret is read from the
// store that the options name when they give none. `for_client`: see SourceEnv.
platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSource(
    pkg::token::Options& opts, bool for_client);

// The work of a run: binds the token options to the flags of `cmd`, reads them, gets a token and
// writes the document (or the bare token) and a newline to `out`. The client's
// KUBERNETES_EXEC_INFO, read through `env`, gives the document's API version and tells a run of
// the client from one by hand.
platform::base::Status RunToken(platform::cli::Command& cmd, platform::cli::Output& out,
                                platform::config::Registry& registry,
                                const SourceFactory& new_source = NewSource,
                                const platform::os::EnvLookup& env = platform::os::GetEnv);

}  // namespace zeb::cmd::token
