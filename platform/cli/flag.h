// Flags of the command framework: flags of three kinds (text, boolean, int) with long names and
// optional one-letter forms, and ordered sets of them.
#pragma once

#include <forward_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace zeb::platform::cli {

// The twelve accepted spellings of a boolean; anything else is not a boolean.
platform::base::Result<bool> ParseBool(std::string_view text);

// One flag. Its name, help text and default are views: a flag set is defined from texts that
// live as long as it does (literals and the program's option tables), or that it keeps (Keep).
struct Flag {
  enum class Kind { kString, kBool, kInt };

  std::string_view name;
  char shorthand = 0;  // 0: no one-letter form
  std::string_view usage;
  std::string_view def_value;  // the value's text when the flag was defined
  Kind kind = Kind::kString;
  bool changed = false;  // given on the command line
  // What the command line gave, in the kind's own form ("true", "-3"); the value is def_value
  // while the flag is not changed.
  std::string given;

  std::string_view Value() const { return changed ? std::string_view(given) : def_value; }
  std::string ValueString() const { return std::string(Value()); }
  // "string", "bool" or "int".
  std::string_view Type() const;
  // Sets the value from its text and marks the flag changed; the error reads like `invalid
  // syntax`.
  platform::base::Status Set(std::string_view text);
  // A boolean flag is true when given bare, without a value.
  bool IsBool() const { return kind == Kind::kBool; }
};

// An ordered set of flags. Flags keep their addresses for the life of the set.
class FlagSet {
 public:
  // The texts must outlive the set (see Flag).
  Flag& String(std::string_view name, std::string_view def, std::string_view usage);
  Flag& Bool(std::string_view name, bool def, std::string_view usage);
  Flag& Int(std::string_view name, char shorthand, int def, std::string_view usage);
  // A text made at run time, kept for the life of the set; empty texts are not stored.
  std::string_view Keep(std::string text);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  // In byte order of the names.
  std::vector<Flag*> Sorted() const;
  bool empty() const { return flags_.empty(); }

  // Sets a flag from the command line: parses the text and marks it changed.
  platform::base::Status SetFromCommandLine(Flag& flag, std::string_view text);

 private:
  Flag& Add(Flag flag);

  std::vector<std::unique_ptr<Flag>> flags_;
  std::forward_list<std::string> kept_;
  // Where Lookup starts: after the flag found last, as flags are often looked up in the order
  // they were defined.
  mutable size_t next_ = 0;
};

}  // namespace zeb::platform::cli
