// The real file system, except that chosen operations on chosen paths fail with a chosen error: a
// file the process may not write or read, a read-only or full disk, an input/output error, whoever
// runs the test.
#pragma once

#include <string>
#include <vector>

#include "platform/os/file.h"

namespace zeb::platform::testing {

class FaultyFileSystem : public platform::os::FileSystem {
 public:
  // From now on `op` on `path` fails with `err`; a `path` ending in "/" stands for every path
  // under that directory.
  void Fail(Op op, std::string path, platform::os::FileError err) {
    faults_.push_back({op, std::move(path), err});
  }
  // Every call asked about, as "<op> <path>" in order ("open", "read", "write", "sync", "stat",
  // "mkdir", "rename", "link", "remove").
  const std::vector<std::string>& Calls() const { return calls_; }

 protected:
  platform::os::FileError Fault(Op op, const std::string& path) const override;

 private:
  struct Rule {
    Op op;
    std::string path;
    platform::os::FileError err;
  };
  std::vector<Rule> faults_;
  mutable std::vector<std::string> calls_;
};

}  // namespace zeb::platform::testing
