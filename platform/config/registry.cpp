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

const Registry::Binding* Registry::Find(std::string_view key) const {
  const size_t n = bindings_.size();
  for (size_t i = 0, at = next_; i < n; ++i, ++at) {
    if (at >= n) at = 0;
    if (bindings_[at].key == key) {
      next_ = at + 1;
      return &bindings_[at];
    }
  }
  return nullptr;
}

std::optional<std::string_view> Registry::Resolve(std::string_view key, std::string& held) const {
  const Binding* b = Find(key);
  if (b == nullptr) return std::nullopt;
  if (b->flag != nullptr && b->flag->changed) return b->flag->Value();
  if (!b->env.empty()) {
    std::optional<std::string> v = env_(std::string(b->env));
    if (v && !v->empty()) {
      held = std::move(*v);
      return std::string_view(held);
    }
  }
  if (b->flag != nullptr) return b->flag->def_value;
  return std::nullopt;
}

std::string Registry::GetString(std::string_view key) const {
  std::string held;
  const std::optional<std::string_view> text = Resolve(key, held);
  // Unless the text is the variable's value, already held.
  if (text && text->data() != held.data()) held.assign(*text);
  return held;
}

bool Registry::GetBool(std::string_view key) const {
  std::string held;
  const std::optional<std::string_view> text = Resolve(key, held);
  return text && EnvBool(*text);
}

}  // namespace zeb::platform::config
