// Flags of the command framework: typed values, flags with long names and optional one-letter
// forms, and ordered sets of them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace zeb::platform::cli {

// The twelve accepted spellings of a boolean; anything else is not a boolean.
platform::base::Result<bool> ParseBool(std::string_view text);

class Value {
 public:
  Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  // Sets the value from its text form; the error reads like `invalid syntax`.
  virtual platform::base::Status Set(std::string_view text) = 0;
  // "string", "bool" or "int".
  virtual std::string Type() const = 0;
  // A boolean flag is true when given bare, without a value.
  virtual bool IsBool() const { return false; }
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string_view initial) : value_(initial) {}
  std::string String() const override { return value_; }
  platform::base::Status Set(std::string_view text) override;
  std::string Type() const override { return "string"; }

 private:
  std::string value_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool initial) : value_(initial) {}
  std::string String() const override { return value_ ? "true" : "false"; }
  platform::base::Status Set(std::string_view text) override;
  std::string Type() const override { return "bool"; }
  bool IsBool() const override { return true; }

 private:
  bool value_;
};

class IntValue : public Value {
 public:
  explicit IntValue(int initial) : value_(initial) {}
  std::string String() const override { return std::to_string(value_); }
  platform::base::Status Set(std::string_view text) override;
  std::string Type() const override { return "int"; }

 private:
  int value_;
};

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  std::string usage;
  std::string def_value;  // the value's text when the flag was defined
  std::unique_ptr<Value> value;
  bool changed = false;  // given on the command line

  std::string ValueString() const { return value->String(); }
};

// An ordered set of flags. Flags keep their addresses for the life of the set.
class FlagSet {
 public:
  // Each flag keeps its own value.
  Flag& String(std::string_view name, std::string_view def, std::string_view usage);
  Flag& Bool(std::string_view name, bool def, std::string_view usage);
  Flag& Int(std::string_view name, char shorthand, int def, std::string_view usage);
  // A flag around any value; the default is the value's current text.
  Flag& Add(std::string_view name, char shorthand, std::string_view usage,
            std::unique_ptr<Value> value);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  // In byte order of the names.
  std::vector<Flag*> Sorted() const;
  bool empty() const { return order_.empty(); }

  // Sets a flag from the command line: parses the text and marks it changed.
  platform::base::Status SetFromCommandLine(Flag& flag, std::string_view text);

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<Flag*> order_;
};

}  // namespace zeb::platform::cli
