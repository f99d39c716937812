#include "platform/config/registry.h"

#include "platform/os/os.h"

namespace zeb::platform::config {

// The parser's true spellings; its false ones and any other text are false.
bool EnvBool(std::string_view text) {
  auto b = platform::cli::ParseBool(text);
  return b.ok() && *b;
}

Registry::Registry() : env_(platform::os::GetEnv) {}

void Registry::Bind(std::string_view key, platform::cli::Flag* flag, std::string_view env_name) {
  for (Binding& b : bindings_) {
    if (b.key != key) continue;
    b.flag = flag;
    b.env = env_name;
    return;
  }
  if (bindings_.empty()) bindings_.reserve(16);
  bindings_.push_back(Binding{.key = key, .flag = flag, .env = env_name});
}

std::optional<std::string> Registry::Resolve(std::string_view key) const {
  for (const Binding& b : bindings_) {
    if (b.key != key) continue;
    if (b.flag != nullptr && b.flag->changed) return b.flag->ValueString();
    if (!b.env.empty()) {
      auto v = env_(std::string(b.env));
      if (v && !v->empty()) return v;
    }
    if (b.flag != nullptr) return std::string(b.flag->def_value);
    break;
  }
  return std::nullopt;
}

std::string Registry::GetString(std::string_view key) const { return Resolve(key).value_or(""); }

bool Registry::GetBool(std::string_view key) const {
  auto text = Resolve(key);
  return text && EnvBool(*text);
}

}  // namespace zeb::platform::config
