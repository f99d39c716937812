// The option registry: keys bound to a command's flag and to an environment variable.
// A value is the flag's when given on the command line (even empty), else the variable's when
// set and not empty, else the flag's default.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cli/flag.h"

namespace zeb::platform::config {

// "1", "t", "T", "TRUE", "true" and "True" are true; any other text is false.
bool EnvBool(std::string_view text);

class Registry {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  Registry();
  explicit Registry(EnvLookup env) : env_(std::move(env)) {}

  void BindFlag(const std::string& key, platform::cli::Flag* flag);
  void BindEnv(const std::string& key, const std::string& envName);

  std::string GetString(const std::string& key) const;
  bool GetBool(const std::string& key) const;

 private:
  struct Binding {
    platform::cli::Flag* flag = nullptr;
    std::string env;
  };
  enum class Source { Flag, Env, Default, None };
  Source Resolve(const std::string& key, std::string* text) const;

  std::map<std::string, Binding> bindings_;
  EnvLookup env_;
};

// The process-wide registry.
Registry& Global();

}  // namespace zeb::platform::config
