// Libraries loaded at run time on Windows: LoadLibraryExW, from the system's own folder only, so
// that a DLL planted beside the program or in the working folder is never loaded.
#include <atomic>

#include "platform/os/file.h"
#include "platform/os/internal_windows.h"
#include "platform/os/shared_library.h"

namespace zeb::platform::os {

namespace {

// Set once a library is loaded; read by ExitNow, on whichever thread.
std::atomic<bool> any_loaded{false};

}  // namespace

platform::base::Result<SharedLibrary> SharedLibrary::Open(const std::string& name,
                                                          const std::string& unavailable) {
  HMODULE module =
      ::LoadLibraryExW(internal::Wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return platform::base::Error(unavailable +
                                 SystemError("load", name, internal::LastError()).message());
  }
  any_loaded.store(true, std::memory_order_relaxed);
  return SharedLibrary(reinterpret_cast<void*>(module), unavailable);
}

void* SharedLibrary::Symbol(const char* name) {
  if (missing_) return nullptr;
  FARPROC sym = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (sym == nullptr) {
    missing_ = platform::base::Error(unavailable_ + name);
    return nullptr;
  }
  return reinterpret_cast<void*>(sym);
}

bool SharedLibrary::AnyLoaded() { return any_loaded.load(std::memory_order_relaxed); }

platform::base::Status SharedLibrary::Status() const {
  if (missing_) return *missing_;
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
