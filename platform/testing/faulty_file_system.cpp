#include "platform/testing/faulty_file_system.h"

namespace zeb::platform::testing {

int FaultyFileSystem::Fault(Op op, const std::string& path) const {
  for (const Rule& r : faults_) {
    if (r.op == op && r.path == path) return r.err;
  }
  return 0;
}

}  // namespace zeb::platform::testing
