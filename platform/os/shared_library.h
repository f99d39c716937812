// A shared library loaded at run time (dlopen), for libraries that only some runs need: the
// program does not link them, so a run that does not use one never maps it.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/error.h"

namespace zeb::platform::os {

class SharedLibrary {
 public:
  // Loads `name` (RTLD_NOW, RTLD_LOCAL); it stays loaded until the process ends. Errors are
  // `unavailable` followed by the loader's reason.
  static platform::base::Result<SharedLibrary> Open(const std::string& name,
                                                    const std::string& unavailable);

  // Sets `fn` to the function `name` of the library or of a library it brought in, unless an
  // earlier Resolve failed. The first failure is kept for Status().
  template <typename Fn>
  void Resolve(Fn& fn, const char* name) {
    if (void* sym = Symbol(name)) fn = reinterpret_cast<Fn>(sym);
  }
  platform::base::Status Status() const;

  // Whether this run loaded a library: its code may have left output in the C library's stream
  // buffers, which ExitNow then writes. A run that loaded none wrote nothing through them.
  static bool AnyLoaded();

 private:
  SharedLibrary(void* handle, std::string unavailable)
      : handle_(handle), unavailable_(std::move(unavailable)) {}
  void* Symbol(const char* name);

  void* handle_;
  std::string unavailable_;
  std::optional<platform::base::Error> missing_;
};

}  // namespace zeb::platform::os
