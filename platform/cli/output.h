// Where commands write: a file descriptor of the process, a text kept in memory, or a stream.
// Writing to a descriptor needs no iostream set-up, which a short run would otherwise pay for.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/os/file.h"

namespace zeb::platform::cli {

class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view text) = 0;
  // Fails when what was written could not all be delivered.
  virtual platform::base::Status Flush() { return platform::base::OkStatus(); }
};

inline Output& operator<<(Output& out, std::string_view text) {
  out.Write(text);
  return out;
}

// Buffered until Flush, then written with as few system calls as possible, to a descriptor (a
// handle on Windows) that this object does not own. `name` says in errors what it is
// ("standard output").
class FdOutput final : public Output {
 public:
  FdOutput(platform::os::Fd::Native fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void Write(std::string_view text) override { pending_ += text; }
  platform::base::Status Flush() override;

 private:
  platform::os::Fd::Native fd_;
  std::string name_;
  std::string pending_;
};

class StringOutput final : public Output {
 public:
  void Write(std::string_view text) override { text_ += text; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class StreamOutput final : public Output {
 public:
  explicit StreamOutput(std::ostream& stream) : stream_(stream) {}
  void Write(std::string_view text) override;
  platform::base::Status Flush() override;

 private:
  std::ostream& stream_;
};

}  // namespace zeb::platform::cli
