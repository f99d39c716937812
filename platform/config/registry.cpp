#include "platform/config/registry.h"

#include "platform/os/os.h"

namespace zeb::platform::config {

// The parser's true spellings; its false ones and any other text are false.
bool EnvBool(std::string_view text) {
  auto b = platform::cli::ParseBool(text);
  return b.ok() && *b;
}

Registry::Registry()
    : env_([](const std::string& name) { return platform::os::GetEnv(name.c_str()); }) {}

void Registry::Bind(std::string key, platform::cli::Flag* flag, std::string env_name) {
  Binding& b = bindings_[std::move(key)];
  b.flag = flag;
  b.env = std::move(env_name);
}

void Registry::BindFlag(const std::string& key, platform::cli::Flag* flag) {
  bindings_[key].flag = flag;
}

void Registry::BindEnv(const std::string& key, const std::string& env_name) {
  bindings_[key].env = env_name;
}

std::optional<std::string> Registry::Resolve(const std::string& key) const {
  auto it = bindings_.find(key);
  if (it == bindings_.end()) return std::nullopt;
  const Binding& b = it->second;
  if (b.flag != nullptr && b.flag->changed) return b.flag->ValueString();
  if (!b.env.empty()) {
    auto v = env_(b.env);
    if (v && !v->empty()) return v;
  }
  if (b.flag != nullptr) return b.flag->def_value;
  return std::nullopt;
}

std::string Registry::GetString(const std::string& key) const { return Resolve(key).value_or(""); }

bool Registry::GetBool(const std::string& key) const {
  auto text = Resolve(key);
  return text && EnvBool(*text);
}

}  // namespace zeb::platform::config
