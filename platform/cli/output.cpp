#include "platform/cli/output.h"

#include <ostream>

#include "platform/os/file.h"

namespace zeb::platform::cli {

void FdOutput::Flush() {
  (void)platform::os::WriteAll(fd_, pending_);
  pending_.clear();
}

void StreamOutput::Write(std::string_view text) {
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void StreamOutput::Flush() { stream_.flush(); }

}  // namespace zeb::platform::cli
