// The `token` command: reads the token options, gets a token and prints it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/token/token.h"
#include "platform/base/error.h"
#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::token {

// Makes the token source from the options that the run has read; tests replace it.
using SourceFactory =
    std::function<platform::base::Result<std::unique_ptr<pkg::token::TokenSource>>(
        pkg::token::Options& opts, bool for_client)>;

// Makes `cmd` the `token` command, whose run reads its options through `registry`; its flags are
// defined when the command line reaches it. `program_args` is not needed.
void Define(platform::cli::Command& cmd, platform::config::Registry& registry,
            std::span<const std::string_view> program_args);
// The same with the token source that `new_source` makes.
void DefineWithSource(platform::cli::Command& cmd, platform::config::Registry& registry,
                      SourceFactory new_source);

// How a run that finds no usable cached token goes on: the source that asks IAM and the read of
// a stored secret (pkg::token::SourceEnv).
struct Fetching {
  std::function<platform::base::Result<std::unique_ptr<pkg::token::TokenSource>>(
      pkg::token::Options&, pkg::token::Method)>
      make_remote;
  std::function<platform::base::Status(pkg::token::Options&, const pkg::token::Principal&)>
      read_secret;
};

// pkg::token::NewTokenSource for the options of a run, with `fetching` for a miss.
// `for_client`: see SourceEnv.
platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSourceWith(
    pkg::token::Options& opts, bool for_client, Fetching fetching);

// NewSourceWith the real surroundings: IAM over HTTPS, and the secret read from the store that
// the options name when they give none.
platform::base::Result<std::unique_ptr<pkg::token::TokenSource>> NewSource(
    pkg::token::Options& opts, bool for_client);

// The `token` command of the program kubectl runs (cmd/hand_over.h): it serves a cached token
// as the complete program would, and hands every run that would fetch one or read a stored
// secret over to the complete program, before it has changed anything.
void DefineServingHits(platform::cli::Command& cmd, platform::config::Registry& registry,
                       std::span<const std::string_view> program_args);

// The work of a run: binds the token options to the flags of `cmd`, reads them, gets a token and
// writes the document (or the bare token) and a newline to `out`. The client's
// KUBERNETES_EXEC_INFO, read through `env`, gives the document's API version and tells a run of
// the client from one by hand.
platform::base::Status RunToken(platform::cli::Command& cmd, platform::cli::Output& out,
                                platform::config::Registry& registry,
                                const SourceFactory& new_source = NewSource,
                                const platform::os::EnvLookup& env = platform::os::GetEnv);

}  // namespace zeb::cmd::token
