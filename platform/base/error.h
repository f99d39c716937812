// Errors are plain values passed back to the caller; Result<T> holds either a value or an Error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zeb::platform::base {

class Error {
 public:
  // What a caller may act on; most errors are kUnknown.
  enum class Code {
    kUnknown,
    kUnauthenticated,  // the server refused the credentials
    kHeaderTooLong,    // a response header line was longer than kMaxHeaderLineBytes (http)
    kNoService,        // no program serves what was asked (no Secret Service on the bus)
    kNotFound,         // a file or directory that does not exist
    kExists,           // a file that an exclusive creation found in its place
    kRefused,          // a file that a read refuses (a link, not a regular file, too large)
  };

  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool Is(Code code) const { return code_ == code; }
  // Lines that the program prints before the message when the error ends it: what tells one
  // cause of the same failure from another (a server's own reason, what to do next).
  const std::vector<std::string>& Notes() const { return notes_; }
  bool operator==(const Error&) const = default;

  Error WithNote(std::string note) && {
    notes_.push_back(std::move(note));
    return std::move(*this);
  }
  Error WithCode(Code code) && {
    code_ = code;
    return std::move(*this);
  }
  // The same error with `prefix` in front of its message; the code and the notes stay.
  Error Prefixed(std::string_view prefix) const {
    Error e = *this;
    e.message_.insert(0, prefix);
    return e;
  }

 private:
  std::string message_;
  Code code_ = Code::kUnknown;
  std::vector<std::string> notes_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// The result of an operation that gives nothing back but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : err_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *err_;
  }

 private:
  std::optional<Error> err_;
};

inline Status OkStatus() { return Status(); }

}  // namespace zeb::platform::base
