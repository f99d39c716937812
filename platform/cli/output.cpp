#include "platform/cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <ostream>

namespace zeb::platform::cli {

void FdOutput::Flush() {
  std::string_view rest = pending_;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  pending_.clear();
}

void StreamOutput::Write(std::string_view text) {
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void StreamOutput::Flush() { stream_.flush(); }

}  // namespace zeb::platform::cli
