#include "platform/cli/flag.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/base/strings.h"

namespace zeb::platform::cli {

platform::base::Result<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False")
    return false;
  return platform::base::Error("strconv.ParseBool: parsing " + platform::base::Quote(t) +
                               ": invalid syntax");
}

platform::base::Status StringValue::Set(std::string_view text) {
  value_ = std::string(text);
  return platform::base::OkStatus();
}

platform::base::Status BoolValue::Set(std::string_view text) {
  auto b = ParseBool(text);
  if (!b.ok()) return b.error();
  value_ = *b;
  return platform::base::OkStatus();
}

platform::base::Status IntValue::Set(std::string_view text) {
  std::string s(text);
  const char* digits = s.c_str();
  if (*digits == '+' || *digits == '-') ++digits;
  bool all_digits = *digits != '\0';
  for (const char* p = digits; *p; ++p) all_digits = all_digits && *p >= '0' && *p <= '9';
  if (!all_digits) {
    return platform::base::Error("strconv.ParseInt: parsing " + platform::base::Quote(text) +
                                 ": invalid syntax");
  }
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    return platform::base::Error("strconv.ParseInt: parsing " + platform::base::Quote(text) +
                                 ": value out of range");
  }
  value_ = static_cast<int>(v);
  return platform::base::OkStatus();
}

Flag& FlagSet::Add(std::string_view name, char shorthand, std::string_view usage,
                   std::unique_ptr<Value> value) {
  if (flags_.empty()) {
    // A command has about a dozen flags: one allocation instead of five growing steps.
    flags_.reserve(16);
    order_.reserve(16);
  }
  std::string def_value = value->String();
  auto flag = std::unique_ptr<Flag>(new Flag{.name = std::string(name),
                                             .shorthand = shorthand,
                                             .usage = std::string(usage),
                                             .def_value = std::move(def_value),
                                             .value = std::move(value)});
  Flag& ref = *flag;
  order_.push_back(flag.get());
  flags_.push_back(std::move(flag));
  return ref;
}

Flag& FlagSet::String(std::string_view name, std::string_view def, std::string_view usage) {
  return Add(name, 0, usage, std::make_unique<StringValue>(def));
}

Flag& FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  return Add(name, 0, usage, std::make_unique<BoolValue>(def));
}

Flag& FlagSet::Int(std::string_view name, char shorthand, int def, std::string_view usage) {
  return Add(name, shorthand, usage, std::make_unique<IntValue>(def));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (Flag* f : order_) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (Flag* f : order_) {
    if (f->shorthand == shorthand) return f;
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> sorted = order_;
  std::sort(sorted.begin(), sorted.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return sorted;
}

platform::base::Status FlagSet::SetFromCommandLine(Flag& flag, std::string_view text) {
  platform::base::Status s = flag.value->Set(text);
  if (!s.ok()) return s;
  flag.changed = true;
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::cli
