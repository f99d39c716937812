#include "cmd/hand_over.h"

#include <vector>

#include "cmd/kubeconfig/name.h"
#include "cmd/logout/name.h"

#include "platform/cli/output.h"
#include "platform/log/log.h"
#include "platform/os/exec.h"
#include "platform/os/file.h"
#include "platform/os/os.h"
#include "platform/os/path.h"

namespace zeb::cmd {

namespace {

constexpr char kProgram[] = "zeb-iam-authenticator";

}  // namespace

std::string CompleteProgramPath(std::string_view running_program) {
  const std::string prefix = platform::os::Dir(platform::os::Dir(running_program));
  return platform::os::JoinPath({prefix, "libexec", kProgram, kProgram});
}

void HandOver(std::span<const std::string_view> program_args, std::string_view command) {
  // The complete program logs every step of the run again.
  platform::log::DiscardHeldLines();
  auto running = platform::os::RunningProgramPath();
  std::string message;
  if (running.ok()) {
    const std::string complete = CompleteProgramPath(*running);
    message = platform::os::ReplaceProcess(
                  complete, std::vector<std::string>(program_args.begin(), program_args.end()))
                  .message() +
              " (that program, installed with this one, runs the command; reinstall " + kProgram +
              ")";
  } else {
    message = "cannot find the program that runs the command: " + running.error().message();
  }
  platform::cli::FdOutput err(platform::os::StandardError(), "standard error");
  err << "Error: " << command << ": " << message << "\n";
  (void)err.Flush();  // nowhere left to report it
  platform::os::ExitNow(1);
}

void DefineHandOver(platform::cli::Command& cmd, std::string_view use, std::string_view short_desc,
                    std::span<const std::string_view> program_args) {
  cmd.use = use;
  cmd.short_desc = short_desc;
  cmd.run = [program_args, use](platform::cli::Command&, const std::vector<std::string>&,
                                platform::cli::Output&) -> platform::base::Status {
    HandOver(program_args, use);
  };
  cmd.DefineFlagsLater([program_args, use] { HandOver(program_args, use); });
}

void DefineKubeconfigHandOver(platform::cli::Command& cmd, platform::config::Registry&,
                              std::span<const std::string_view> program_args) {
  DefineHandOver(cmd, kubeconfig::kUse, kubeconfig::kShortDesc, program_args);
}

void DefineLogoutHandOver(platform::cli::Command& cmd, platform::config::Registry&,
                          std::span<const std::string_view> program_args) {
  DefineHandOver(cmd, logout::kUse, logout::kShortDesc, program_args);
}

}  // namespace zeb::cmd
