// The credentials file, ~/.zeb/credentials: a text a person can read and edit.
//
//   # comment            a line whose first non-blank character is '#' or ';'
//   [IDENTITY]           a section: everything between the '[' and the last ']' of the line
//   key = value          the key and the value with the blanks around them dropped
//
// A value is taken as written, unless it starts with a double quote: then it ends at the next
// unescaped double quote, "\"" stands for a quote and "\\" for a backslash, and only blanks may
// follow. Values are written in quotes when they are empty, start or end with a blank, start with
// a quote or hold '#' or ';' (which other readers of this format take for comments). No value or
// section name holds a line break. The keys this program writes are "password" and
// "secret_access_key"; other keys, other sections, comments and blank lines stay as they are when
// the file is rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace zeb::pkg::secrets {

class CredentialsText {
 public:
  // Fails for a line that is none of the above, or that holds a NUL or a carriage return other
  // than that of a CR LF end, and for a second section of one name, naming the line's number
  // (and never its text). A leading byte order mark is kept, and lines added to a file whose first
  // line ends in CR LF end so too.
  static platform::base::Result<CredentialsText> Parse(std::string_view text);

  // The value of `key` in the first section named `section`.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Sets `key` in the first section named `section`, adding what is missing. Refuses a line
  // break (or NUL) in either.
  platform::base::Status Set(std::string_view section, std::string_view key,
                             std::string_view value);
  // Removes the entries of `keys` from every section named `section`, or from every section when
  // `section` is nothing; a section left without lines goes too. Gives the sections and keys
  // removed.
  std::vector<std::pair<std::string, std::string>> Remove(
      const std::optional<std::string>& section, const std::vector<std::string_view>& keys);

  // The text, every line ending in a line break.
  std::string Render() const;
  // Whether nothing but blank lines and this program's header remain.
  bool Empty() const;

 private:
  struct Line {
    enum class Kind { kBlank, kComment, kSection, kEntry } kind = Kind::kBlank;
    std::string raw;    // as read or written, without its line break
    std::string name;   // the section's name or the entry's key
    std::string value;  // the entry's value
  };
  // The index of the first header of `section`, or lines_.size().
  size_t FindSection(std::string_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;
  // What a line added before its line break ends with: a CR in a file of CR LF lines.
  const char* LineEnd() const;

  std::vector<Line> lines_;
  bool byte_order_mark_ = false;
  bool crlf_ = false;
};

// A value as a line of the file holds it: bare when it reads back the same, else quoted.
std::string EncodeValue(std::string_view value);

}  // namespace zeb::pkg::secrets
