#include "platform/config/registry.h"

#include "platform/os/os.h"

namespace zeb::platform::config {

bool EnvBool(std::string_view t) {
  return t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True";
}

Registry::Registry()
    : env_([](const std::string& name) { return platform::os::GetEnv(name.c_str()); }) {}

void Registry::BindFlag(const std::string& key, platform::cli::Flag* flag) {
  bindings_[key].flag = flag;
}

void Registry::BindEnv(const std::string& key, const std::string& envName) {
  bindings_[key].env = envName;
}

Registry::Source Registry::Resolve(const std::string& key, std::string* text) const {
  auto it = bindings_.find(key);
  if (it == bindings_.end()) return Source::None;
  const Binding& b = it->second;
  if (b.flag && b.flag->changed) {
    *text = b.flag->ValueString();
    return Source::Flag;
  }
  if (!b.env.empty()) {
    auto v = env_(b.env);
    if (v && !v->empty()) {
      *text = *v;
      return Source::Env;
    }
  }
  if (b.flag) {
    *text = b.flag->defValue;
    return Source::Default;
  }
  return Source::None;
}

std::string Registry::GetString(const std::string& key) const {
  std::string text;
  Resolve(key, &text);
  return text;
}

bool Registry::GetBool(const std::string& key) const {
  std::string text;
  switch (Resolve(key, &text)) {
    case Source::Flag:
    case Source::Default: {
      auto b = platform::cli::ParseBool(text);
      return b.ok() && *b;
    }
    case Source::Env:
      return EnvBool(text);
    case Source::None:
      return false;
  }
  return false;
}

Registry& Global() {
  static Registry registry;
  return registry;
}

}  // namespace zeb::platform::config
