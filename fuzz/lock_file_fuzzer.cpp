// The content of a kubeconfig lock file, which any program may have written: reading any text,
// and the round trip of a holder that was read.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/os/lock_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zeb::fuzz::AsText(data, size));
  auto holder = zeb::platform::os::ParseLockHolder(text);
  if (!holder) return 0;
  zeb::fuzz::Check(!holder->host.empty() && holder->pid > 0, "a holder without host or process");
  const std::string again = zeb::platform::os::FormatLockHolder(*holder);
  zeb::fuzz::Check(again == text, "a lock file reads as a holder that is written differently");
  zeb::fuzz::Check(zeb::platform::os::ParseLockHolder(again) == holder,
                   "the round trip changed the holder");
  return 0;
}
