// The file operations whose failures come from outside the program: a file it may not read or
// write, a read-only or full disk. The program uses RealFileSystem(); a test that needs one of
// those failures passes a FileSystem whose Fault names the errno value to fail with.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::os {

class FileSystem {
 public:
  // The system calls in front of which a fault can be injected.
  enum class Op { kOpen, kWrite, kStat, kMkdir, kRename, kUnlink };

  virtual ~FileSystem() = default;

  // Reads a whole file. On failure `errnum` (when given) receives errno.
  platform::base::Result<std::string> ReadFile(const std::string& path,
                                               int* errnum = nullptr) const;

  // Replaces a file's content whole: the bytes go to a temporary file beside it, which is then
  // renamed over the path, so a reader sees the old content or the new one and never a part.
  // A new file gets `mode`; an existing one keeps its permission bits, and one that the process
  // may not write is refused ("open <path>: permission denied") and left as it is. A symbolic
  // link is followed, and its target is replaced.
  platform::base::Status WriteFileAtomic(const std::string& path, std::string_view data,
                                         mode_t mode) const;

  // Makes a directory and its missing parents; an existing directory is accepted.
  platform::base::Status MkdirAll(const std::string& path, mode_t mode) const;

  // stat(2), following links; the error is worded "stat <path>: <reason>".
  platform::base::Result<struct stat> Stat(const std::string& path) const;
  platform::base::Status Rename(const std::string& from, const std::string& to) const;
  platform::base::Status Remove(const std::string& path) const;

 protected:
  // The errno value with which `op` on `path` fails before it reaches the system, or 0 to let it
  // run. The real file system never fails this way.
  virtual int Fault(Op op, const std::string& path) const;
};

// The operating system's file system.
const FileSystem& RealFileSystem();

}  // namespace zeb::platform::os
