#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/root.h"

namespace {

// Opens /dev/null on each of the descriptors 0 to 2 that the program was started without, so
// that no file opened later (a lock, a log, the cache) takes its number and receives what is
// meant for a standard stream. Returns whether standard output was among them.
bool OpenMissingStandardDescriptors() {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(fds, 3, 0) < 0) return false;
  for (const pollfd& p : fds) {
    if ((p.revents & POLLNVAL) == 0) continue;
    // The lowest free number is this one, as the ones below it are open or opened here first.
    if (open("/dev/null", p.fd == 0 ? O_RDONLY : O_WRONLY) < 0) _exit(1);
  }
  return (fds[1].revents & POLLNVAL) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stdout_closed = OpenMissingStandardDescriptors();
  // Never destroyed, and the process ends without exit handlers: nothing holds what must be
  // released, the output and the logs are flushed by Run, and a short run would otherwise spend
  // a good part of its instructions on destructors.
  auto* app = new zeb::cmd::App(std::vector<std::string>(argv, argv + argc));
  // A result written where no one reads it would be a success that never arrived: without a
  // standard output, writing the result fails.
  zeb::platform::cli::FdOutput out(stdout_closed ? -1 : STDOUT_FILENO, "standard output");
  zeb::platform::cli::FdOutput err(STDERR_FILENO, "standard error");
  int status = app->Run(out, err);
  std::fflush(nullptr);
  _exit(status);
}
