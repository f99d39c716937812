#include "cmd/kubeconfig/hand_over.h"

#include "cmd/kubeconfig/name.h"
#include "platform/cli/output.h"
#include "platform/os/exec.h"
#include "platform/os/file.h"
#include "platform/os/os.h"
#include "platform/os/path.h"

namespace zeb::cmd::kubeconfig {

namespace {

constexpr char kProgram[] = "zeb-iam-authenticator";

// Returns only by ending the process.
[[noreturn]] void HandOver(std::span<const std::string_view> program_args) {
  auto running = platform::os::RunningProgramPath();
  std::string message;
  if (running.ok()) {
    const std::string complete = CompleteProgramPath(*running);
    message = platform::os::ReplaceProcess(
                  complete, std::vector<std::string>(program_args.begin(), program_args.end())).message() +
              " (that program, installed with this one, runs the command; reinstall " + kProgram +
              ")";
  } else {
    message = "cannot find the program that runs the command: " + running.error().message();
  }
  platform::cli::FdOutput err(platform::os::StandardError(), "standard error");
  err << "Error: generate-kubeconfig: " << message << "\n";
  (void)err.Flush();  // nowhere left to report it
  platform::os::ExitNow(1);
}

}  // namespace

std::string CompleteProgramPath(std::string_view running_program) {
  const std::string prefix = platform::os::Dir(platform::os::Dir(running_program));
  return platform::os::JoinPath({prefix, "libexec", kProgram, kProgram});
}

void DefineHandOver(platform::cli::Command& cmd, platform::config::Registry&,
                    std::span<const std::string_view> program_args) {
  cmd.use = kUse;
  cmd.short_desc = kShortDesc;
  cmd.run = [program_args](platform::cli::Command&, const std::vector<std::string>&,
                            platform::cli::Output&) -> platform::base::Status {
    HandOver(program_args);
  };
  cmd.DefineFlagsLater([program_args] { HandOver(program_args); });
}

}  // namespace zeb::cmd::kubeconfig
