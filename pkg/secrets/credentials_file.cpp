#include "pkg/secrets/credentials_file.h"

#include <algorithm>

#include "platform/base/strings.h"

namespace zeb::pkg::secrets {

namespace {

// What a new file starts with.
constexpr std::string_view kHeader[] = {
    "# Secrets of zeb-iam-authenticator, one [identity] section each (see its manual page).",
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A carriage return is not a blank, so Trim leaves it and Parse has to drop it first.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HoldsLineBreak(std::string_view s) {
  // The length is given because the set ends in a NUL; a view made from the literal alone would
  // stop before it and let a NUL through.
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// A quoted value from its opening quote on: false when it is not closed, holds an escape other
// than \" and \\, or anything but blanks follows.
bool DecodeQuoted(std::string_view in, std::string* out) {
  out->clear();
  // The caller has checked that in[0] is the opening quote. In "x\"y", outer quotes included, the
  // backslash at 2 is skipped, the quote at 3 is taken as text and the one at 5 ends the loop.
  size_t i = 1;
  for (; i < in.size() && in[i] != '"'; ++i) {
    if (in[i] == '\\') {
      if (i + 1 >= in.size() || (in[i + 1] != '"' && in[i + 1] != '\\')) return false;
      ++i;
    }
    *out += in[i];
  }
  // Without a closing quote the loop ends with i at in.size(). After a false return the output may
  // hold part of a value.
  return i < in.size() && Trim(in.substr(i + 1)).empty();
}

}  // namespace

std::string EncodeValue(std::string_view value) {
  const bool bare = !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
                    value.front() != '"' && value.find_first_of("#;") == std::string_view::npos;
  if (bare) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

platform::base::Result<CredentialsText> CredentialsText::Parse(std::string_view text) {
  CredentialsText file;
  // Editors on Windows start a file with a byte order mark, and end its lines in CR LF.
  if (text.starts_with(kByteOrderMark)) {
    text.remove_prefix(kByteOrderMark.size());
    file.byte_order_mark_ = true;
  }
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    Line line;
    line.raw = raw;
    if (raw.ends_with('\r')) {
      raw.remove_suffix(1);
      if (number == 1) file.crlf_ = true;
    }
    // Either would be sent as part of a secret, or make a name that is not the one shown.
    if (raw.find('\r') != std::string_view::npos) {
      return platform::base::Error(platform::base::Format(
          "line %zu: a carriage return inside the line or before its CR LF end", number));
    }
    if (raw.find('\0') != std::string_view::npos) {
      return platform::base::Error(platform::base::Format("line %zu: a NUL character", number));
    }
    std::string_view body = Trim(raw);
    if (body.empty()) {
      line.kind = Line::Kind::kBlank;
    } else if (body.front() == '#' || body.front() == ';') {
      line.kind = Line::Kind::kComment;
    } else if (body.front() == '[' && body.back() == ']' && body.size() >= 2) {
      line.kind = Line::Kind::kSection;
      line.name = body.substr(1, body.size() - 2);
      // Which of two sections of one name holds the secret would be a guess.
      if (size_t first = file.FindSection(line.name); first != file.lines_.size()) {
        return platform::base::Error(platform::base::Format(
            "line %zu: a second section of the name on line %zu", number, first + 1));
      }
    } else if (size_t eq = body.find('='); eq != std::string_view::npos && eq > 0) {
      line.kind = Line::Kind::kEntry;
      line.name = Trim(body.substr(0, eq));
      std::string_view value = Trim(body.substr(eq + 1));
      if (!value.empty() && value.front() == '"') {
        if (!DecodeQuoted(value, &line.value)) {
          return platform::base::Error(platform::base::Format(
              "line %zu: a quoted value must end with a quote, with only \\\" and \\\\ inside",
              number));
        }
      } else {
        line.value = value;
      }
    } else {
      return platform::base::Error(platform::base::Format(
          "line %zu: expected a [section], a key = value line or a comment", number));
    }
    if (line.kind == Line::Kind::kEntry &&
        file.lines_.end() ==
            std::find_if(file.lines_.begin(), file.lines_.end(),
                         [](const Line& l) { return l.kind == Line::Kind::kSection; })) {
      return platform::base::Error(platform::base::Format(
          "line %zu: a key = value line before the first [section]", number));
    }
    file.lines_.push_back(std::move(line));
  }
  return file;
}

const char* CredentialsText::LineEnd() const { return crlf_ ? "\r" : ""; }

size_t CredentialsText::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::Kind::kSection && lines_[i].name == section) return i;
  }
  return lines_.size();
}

// Blank lines and comments just above the next header count as part of this section.
size_t CredentialsText::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Line::Kind::kSection) ++i;
  return i;
}

std::optional<std::string> CredentialsText::Get(std::string_view section,
                                                std::string_view key) const {
  size_t header = FindSection(section);
  if (header == lines_.size()) return std::nullopt;
  // A later section of the same name is not searched, even when the key is missing from this one.
  for (size_t i = header + 1; i < SectionEnd(header); ++i) {
    if (lines_[i].kind == Line::Kind::kEntry && lines_[i].name == key) return lines_[i].value;
  }
  return std::nullopt;
}

platform::base::Status CredentialsText::Set(std::string_view section, std::string_view key,
                                            std::string_view value) {
  if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value)) {
    return platform::base::Error(
        "the credentials file cannot hold a line break in an identity or a secret");
  }
  Line entry{Line::Kind::kEntry, std::string(key) + " = " + EncodeValue(value) + LineEnd(),
             std::string(key), std::string(value)};
  size_t header = FindSection(section);
  if (header == lines_.size()) {
    if (lines_.empty()) {
      for (std::string_view h : kHeader) lines_.push_back({Line::Kind::kComment, std::string(h)});
    }
    if (lines_.back().kind != Line::Kind::kBlank) {
      lines_.push_back({Line::Kind::kBlank, std::string(LineEnd())});
    }
    lines_.push_back({Line::Kind::kSection,
                      std::string("[").append(section).append("]").append(LineEnd()),
                      std::string(section)});
    lines_.push_back(std::move(entry));
    return platform::base::OkStatus();
  }
  size_t end = SectionEnd(header);
  size_t insert_at = header + 1;
  for (size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind != Line::Kind::kEntry) continue;
    if (lines_[i].name == key) {
      lines_[i] = std::move(entry);
      return platform::base::OkStatus();
    }
    insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(insert_at), std::move(entry));
  return platform::base::OkStatus();
}

std::vector<std::pair<std::string, std::string>> CredentialsText::Remove(
    const std::optional<std::string>& section, const std::vector<std::string_view>& keys) {
  std::vector<std::pair<std::string, std::string>> removed;
  std::vector<Line> kept;
  size_t i = 0;
  while (i < lines_.size()) {
    // Lines before the first section and those of sections not chosen pass through here one at a
    // time.
    if (lines_[i].kind != Line::Kind::kSection || (section && lines_[i].name != *section)) {
      kept.push_back(std::move(lines_[i++]));
      continue;
    }
    size_t end = SectionEnd(i);
    std::vector<Line> body;
    bool removed_here = false;
    for (size_t j = i + 1; j < end; ++j) {
      if (lines_[j].kind == Line::Kind::kEntry &&
          std::find(keys.begin(), keys.end(), lines_[j].name) != keys.end()) {
        removed.emplace_back(lines_[i].name, lines_[j].name);
        removed_here = true;
        continue;
      }
      body.push_back(std::move(lines_[j]));
    }
    // A section that had none of the keys stays even if it is already empty, and a remaining
    // comment or other entry keeps it as well.
    const bool emptied = removed_here && std::all_of(body.begin(), body.end(), [](const Line& l) {
                           return l.kind == Line::Kind::kBlank;
                         });
    if (emptied) {
      // The blank line that separated it from the section before stays between that one and the
      // next; at the end it goes.
      if (!kept.empty() && kept.back().kind == Line::Kind::kBlank && end == lines_.size()) {
        kept.pop_back();
      }
    } else {
      kept.push_back(std::move(lines_[i]));
      for (Line& l : body) kept.push_back(std::move(l));
    }
    i = end;
  }
  lines_ = std::move(kept);
  return removed;
}

std::string CredentialsText::Render() const {
  std::string out;
  if (byte_order_mark_) out += kByteOrderMark;
  for (const Line& l : lines_) {
    out += l.raw;
    out += '\n';
  }
  return out;
}

bool CredentialsText::Empty() const {
  // The header must match to the character; once edited, it counts as content. No lines at all
  // also count as empty.
  return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) {
    return l.kind == Line::Kind::kBlank ||
           std::find(std::begin(kHeader), std::end(kHeader), l.raw) != std::end(kHeader);
  });
}

}  // namespace zeb::pkg::secrets
