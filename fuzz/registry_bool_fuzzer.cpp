// The option registry's boolean reading: a flag's value is read by the flag parser's rules, an
// environment variable's by the registry's own, and an empty variable counts as unset.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/cli/flag.h"
#include "platform/config/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: bit 0 the flag's default, bit 1 whether the flag was given, bit 2 whether the
  // variable is set. The rest is the text given to the flag or held by the variable.
  const uint8_t mode = data[0];
  const std::string text(zeb::fuzz::AsText(data + 1, size - 1));
  const bool def = mode & 1;
  const bool given = mode & 2;
  const bool envSet = mode & 4;

  zeb::platform::cli::FlagSet flags;
  zeb::platform::cli::Flag& flag =
      flags.Bool("cache", def, "Cache the token credential on disk until it expires");
  zeb::platform::config::Registry registry(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "CACHE" && envSet) return text;
        return std::nullopt;
      });
  registry.Bind("token.cache", &flag, "CACHE");

  bool expected = def;
  if (given) {
    auto parsed = zeb::platform::cli::ParseBool(text);
    zeb::platform::base::Status set = flags.SetFromCommandLine(flag, text);
    zeb::fuzz::Check(set.ok() == parsed.ok(), "the flag and the parser disagree on a boolean");
    if (set.ok()) expected = *parsed;
  }
  if (!flag.changed && envSet && !text.empty()) expected = zeb::platform::config::EnvBool(text);
  zeb::fuzz::Check(registry.GetBool("token.cache") == expected, "wrong boolean resolution");

  // Every spelling that the variable reads as true is one that the flag accepts as true.
  if (zeb::platform::config::EnvBool(text)) {
    auto parsed = zeb::platform::cli::ParseBool(text);
    zeb::fuzz::Check(parsed.ok() && *parsed, "a true variable text that the flag refuses");
  }
  return 0;
}
