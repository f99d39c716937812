// The `logout` command: removes the cached token and the stored secret of the identity that the
// token options name, or with --all of every identity.
#pragma once

#include <span>
#include <string_view>

#include "pkg/secrets/store.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::logout {

// Makes `cmd` the `logout` command, whose run reads its options through `registry`; its flags
// are defined when the command line reaches it. `program_args` is not needed.
void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> program_args);

// The work of a run: binds the token options to the flags of `cmd`, finds the identity (or
// takes every one with --all), removes and reports on `out`.
platform::base::Status RunLogout(platform::cli::Command& cmd, platform::cli::Output& out,
                                 platform::config::Registry& registry,
                                 const pkg::secrets::StoreEnv& env);

}  // namespace zeb::cmd::logout
