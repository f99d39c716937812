#include "platform/testing/faulty_file_system.h"

namespace zeb::platform::testing {

platform::os::FileError FaultyFileSystem::Fault(Op op, const std::string& path) const {
  static const char* const kNames[] = {"open",  "read",   "write", "sync",  "stat",
                                       "mkdir", "rename", "link",  "remove"};
  calls_.push_back(std::string(kNames[static_cast<int>(op)]) + " " + path);
  for (const Rule& r : faults_) {
    bool under = r.path.ends_with('/') && path.starts_with(r.path);
    if (r.op == op && (r.path == path || under)) return r.err;
  }
  return platform::os::FileError::kNone;
}

}  // namespace zeb::platform::testing
