// The C++ library's default terminate handler for the program kubectl runs. g++'s library calls
// __gnu_cxx::__verbose_terminate_handler when an exception escapes or std::terminate is called,
// and its own definition demangles the exception's type name, which links the demangler (some
// 38 KB of code and 3 KB of tables that the dynamic loader relocates at every start). Defined
// here, the library's is not linked: the handler names the type as the compiler wrote it (c++filt
// reads it) and ends the process as the library's does. Nothing in the program throws past its
// exit path, so this runs only after a fault.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace __gnu_cxx {

// NOLINTNEXTLINE(readability-identifier-naming): the name the C++ library calls.
[[noreturn]] void __verbose_terminate_handler() {
  auto say = [](const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); };
  say("terminate called");
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    say(" after throwing an instance of ");
    say(type->name());
  }
  say("\n");
  std::abort();
}

}  // namespace __gnu_cxx
