// A fresh directory under /tmp (the user's temporary folder on Windows), removed with everything
// in it when the object goes.
#pragma once

#include <string>

namespace zeb::platform::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zeb::platform::testing
