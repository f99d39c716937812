#include "platform/cli/output.h"

#include "platform/os/file.h"

namespace zeb::platform::cli {

platform::base::Status FdOutput::Flush() {
  std::error_code ec = platform::os::WriteAll(fd_, pending_);
  pending_.clear();
  if (ec) return platform::os::SystemError("write", name_, ec);
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::cli
