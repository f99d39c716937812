// The program kubectl runs before every command serves a cached token and nothing else: it
// links no HTTP stack, secret store, kubeconfig writer or YAML library, which it would otherwise
// map and relocate on every run. Every other run (a token that must be fetched, logout,
// generate-kubeconfig) is handed over to the complete program, installed beside it, which then
// does all of it as if it had been started itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd {

// Where the complete program lies for the program at `running_program` (an absolute path):
// DIR/../libexec/zeb-iam-authenticator/zeb-iam-authenticator for DIR/zeb-iam-authenticator, as
// in the build folder and under the install prefix.
std::string CompleteProgramPath(std::string_view running_program);

// Replaces the process with the complete program, given `program_args` (the process's argument
// vector) and the environment unchanged, so that it does what this program was asked to and the
// entries it writes name this program as it was started. When the complete program cannot be
// started, the process ends with status 1 after one line that names `command` and the program.
[[noreturn]] void HandOver(std::span<const std::string_view> program_args,
                           std::string_view command);

// Makes `cmd` a command of the program kubectl runs that the complete program runs: listed with
// `use` and `short_desc` as the complete program lists it, it defines no flags of its own, and the
// first need of them (a command line that reaches the command, its help, a flag after it) hands
// the process over. `program_args` must outlive the command.
void DefineHandOver(platform::cli::Command& cmd, std::string_view use, std::string_view short_desc,
                    std::span<const std::string_view> program_args);

// generate-kubeconfig and logout in the program kubectl runs, defined as the complete program
// lists them (cmd/kubeconfig/name.h, cmd/logout/name.h); the signature is that of DefineFunc.
void DefineKubeconfigHandOver(platform::cli::Command& cmd, platform::config::Registry& registry,
                              std::span<const std::string_view> program_args);
void DefineLogoutHandOver(platform::cli::Command& cmd, platform::config::Registry& registry,
                          std::span<const std::string_view> program_args);

}  // namespace zeb::cmd
