// The option registry: keys bound to a command's flag and to an environment variable.
// A value is the flag's when given on the command line (even empty), else the variable's when
// set and not empty, else the flag's default.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flag.h"
#include "platform/os/os.h"

namespace zeb::platform::config {

// "1", "t", "T", "TRUE", "true" and "True" are true; any other text is false.
bool EnvBool(std::string_view text);

class Registry {
 public:
  using EnvLookup = platform::os::EnvLookup;

  // Reads the process environment.
  Registry();
  explicit Registry(EnvLookup env) : env_(std::move(env)) {}

  // Binds a key to a flag and to an environment variable (empty: none). Both names are kept as
  // views: they must outlive the registry (the option tables' texts do).
  void Bind(std::string_view key, platform::cli::Flag* flag, std::string_view env_name);

  std::string GetString(std::string_view key) const;
  // The resolved text read as a boolean (EnvBool); an unbound key is false.
  bool GetBool(std::string_view key) const;

 private:
  struct Binding {
    std::string_view key;
    platform::cli::Flag* flag = nullptr;
    std::string_view env;
  };
  // The binding of `key`, or null. Keys are read in the order they were bound, as a rule, so the
  // search starts after the binding found last.
  const Binding* Find(std::string_view key) const;
  // The text of `key`, or nothing for a key without a flag; a variable's value is moved into
  // `held`, which the text then views.
  std::optional<std::string_view> Resolve(std::string_view key, std::string& held) const;

  // A dozen keys at most: a list searched in order costs less than a map to build.
  std::vector<Binding> bindings_;
  mutable size_t next_ = 0;  // where Find starts
  EnvLookup env_;
};

}  // namespace zeb::platform::config
