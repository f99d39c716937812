// `generate-kubeconfig` in the program that kubectl runs before every command. Only that command
// needs the kubeconfig reader and writer and the YAML library, which the program would otherwise
// map and relocate on every run of `token`; so it is left to the complete program, installed
// beside it, to which every command line that reaches the command hands the process over.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/cli/command.h"
#include "platform/config/registry.h"

namespace zeb::cmd::kubeconfig {

// Where the complete program lies for the program at `running_program` (an absolute path):
// DIR/../libexec/zeb-iam-authenticator/zeb-iam-authenticator for DIR/zeb-iam-authenticator, as
// in the build folder and under the install prefix.
std::string CompleteProgramPath(std::string_view running_program);

// Makes `cmd` the `generate-kubeconfig` command of the program kubectl runs: listed as the
// complete program lists it, it defines no flags of its own. The first need of them (a command
// line that reaches the command, its help, a flag after it) replaces the process with the complete
// program, given `program_args` (the process's argument vector, which must outlive the command)
// and the environment unchanged, so that the entries it writes name this program, as it was
// started. When the complete program cannot be started, the process ends with status 1 after one
// line that names it. `registry` is unused: the signature is that of Define.
void DefineHandOver(platform::cli::Command& cmd, platform::config::Registry& registry,
                    std::span<const std::string_view> program_args);

}  // namespace zeb::cmd::kubeconfig
