// The real file system, except that chosen operations on chosen paths fail with a chosen errno
// value: a file the process may not write or read, a read-only or full disk, whoever runs the test.
#pragma once

#include <string>
#include <vector>

#include "platform/os/file_system.h"

namespace zeb::platform::testing {

class FaultyFileSystem : public platform::os::FileSystem {
 public:
  // From now on `op` on exactly `path` fails with `err`.
  void Fail(Op op, std::string path, int err) { faults_.push_back({op, std::move(path), err}); }

 protected:
  int Fault(Op op, const std::string& path) const override;

 private:
  struct Rule {
    Op op;
    std::string path;
    int err;
  };
  std::vector<Rule> faults_;
};

}  // namespace zeb::platform::testing
