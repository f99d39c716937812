/*
 * Delivers buffered text to a descriptor, reporting failed writes, and passes text on to a stream.
 */
#include "platform/cli/output.h"

#include <ostream>

#include "platform/os/file.h"

namespace zeb::platform::cli {

platform::base::Status FdOutput::Flush() {
  int err = platform::os::WriteAll(fd_, pending_);
  // Cleared even after a failed write, so a later flush does not send it again.
  pending_.clear();
  if (err != 0) return platform::os::ErrnoError("write", name_, err);
  return platform::base::OkStatus();
}

void StreamOutput::Write(std::string_view text) {
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

platform::base::Status StreamOutput::Flush() {
  stream_.flush();
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::cli
