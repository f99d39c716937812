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

std::string_view Flag::Type() const {
  switch (kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kString:
      break;
  }
  return "string";
}

namespace {

// A decimal int32 with an optional sign.
platform::base::Result<int> ParseInt(std::string_view text) {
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
  return static_cast<int>(v);
}

}  // namespace

platform::base::Status Flag::Set(std::string_view text) {
  switch (kind) {
    case Kind::kString:
      given.assign(text);
      break;
    case Kind::kBool: {
      auto b = ParseBool(text);
      if (!b.ok()) return b.error();
      given = *b ? "true" : "false";
      break;
    }
    case Kind::kInt: {
      auto n = ParseInt(text);
      if (!n.ok()) return n.error();
      given = std::to_string(*n);
      break;
    }
  }
  changed = true;
  return platform::base::OkStatus();
}

Flag& FlagSet::Add(Flag flag) {
  // A command has about a dozen flags: one allocation instead of five growing steps.
  if (flags_.empty()) flags_.reserve(16);
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag& FlagSet::String(std::string_view name, std::string_view def, std::string_view usage) {
  return Add(Flag{.name = name, .usage = usage, .def_value = def, .kind = Flag::Kind::kString});
}

Flag& FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  return Add(Flag{.name = name,
                  .usage = usage,
                  .def_value = def ? "true" : "false",
                  .kind = Flag::Kind::kBool});
}

Flag& FlagSet::Int(std::string_view name, char shorthand, int def, std::string_view usage) {
  return Add(Flag{.name = name,
                  .shorthand = shorthand,
                  .usage = usage,
                  .def_value = Keep(std::to_string(def)),
                  .kind = Flag::Kind::kInt});
}

std::string_view FlagSet::Keep(std::string text) {
  if (text.empty()) return {};
  kept_.push_front(std::move(text));
  return kept_.front();
}

Flag* FlagSet::Lookup(std::string_view name) const {
  const size_t n = flags_.size();
  for (size_t i = 0, at = next_; i < n; ++i, ++at) {
    if (at >= n) at = 0;
    if (flags_[at]->name == name) {
      next_ = at + 1;
      return flags_[at].get();
    }
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> sorted;
  sorted.reserve(flags_.size());
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return sorted;
}

platform::base::Status FlagSet::SetFromCommandLine(Flag& flag, std::string_view text) {
  return flag.Set(text);
}

}  // namespace zeb::platform::cli
