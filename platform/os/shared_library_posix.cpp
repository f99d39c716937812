#include "platform/os/shared_library.h"

#include <dlfcn.h>

#include <atomic>

namespace zeb::platform::os {

namespace {

// Set once a library is loaded; read by ExitNow, on whichever thread.
std::atomic<bool> any_loaded{false};

}  // namespace

platform::base::Result<SharedLibrary> SharedLibrary::Open(const std::string& name,
                                                          const std::string& unavailable) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    return platform::base::Error(unavailable + (err ? err : name));
  }
  any_loaded.store(true, std::memory_order_relaxed);
  return SharedLibrary(handle, unavailable);
}

void* SharedLibrary::Symbol(const char* name) {
  if (missing_) return nullptr;
  ::dlerror();
  void* sym = ::dlsym(handle_, name);
  if (sym == nullptr) {
    const char* err = ::dlerror();
    missing_ = platform::base::Error(unavailable_ + (err ? err : name));
  }
  return sym;
}

bool SharedLibrary::AnyLoaded() { return any_loaded.load(std::memory_order_relaxed); }

platform::base::Status SharedLibrary::Status() const {
  if (missing_) return *missing_;
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
