// The credentials file, through the calls the file store makes on its bytes: parse, set one secret,
// render, parse again, remove it. The input is the file's text, then after a NUL the key, the
// section and the value to set, one a line (the key is "secret_access_key" or else "password").
// What a file holds must read back unchanged after a write; a set secret must read back as set;
// a write changes one contiguous run of lines and keeps every other line as it was; removing the
// secret that was added gives back the lines that were there; a refused change leaves the text as
// it was; no error shows a line of the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pkg/secrets/credentials_file.h"

namespace {

using zeb::pkg::secrets::CredentialsText;

constexpr char kMarker[] = "hunter2";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text after a leading byte order mark, which the file keeps in front of its lines.
std::string_view Body(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The (section, key) pairs that the text may hold: for each line with an '=', its key with the
// section of the nearest header above. A guess from the text alone; the values are always asked
// of the parsed file, so that a wrong guess only reads as nothing before and after.
std::vector<std::pair<std::string, std::string>> Pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string section;
  for (const std::string& raw : zeb::fuzz::Lines(text)) {
    std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
      pairs.emplace_back(section, Trim(line.substr(0, eq)));
    }
  }
  return pairs;
}

using Values = std::vector<std::optional<std::string>>;

Values Read(const CredentialsText& file,
            const std::vector<std::pair<std::string, std::string>>& pairs) {
  Values values;
  for (const auto& [section, key] : pairs) values.push_back(file.Get(section, key));
  return values;
}

// The number of lines of `before` that are not in `after` and of `after` that are not in
// `before`, when the two differ in one contiguous run of lines.
std::pair<size_t, size_t> ChangedRun(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix + prefix < before.size() && suffix + prefix < after.size() &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return {before.size() - prefix - suffix, after.size() - prefix - suffix};
}

// The lines of `text` but blank ones and the headers of `section`.
std::vector<std::string> OtherLines(std::string_view text, const std::string& section) {
  std::vector<std::string> lines;
  for (std::string& line : zeb::fuzz::Lines(text)) {
    if (!Trim(line).empty() && Trim(line) != "[" + section + "]") lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = zeb::fuzz::AsText(data, size);
  const size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  std::string_view change = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  const std::string key =
      zeb::fuzz::TakeLine(change) == "secret_access_key" ? "secret_access_key" : "password";
  const std::string section(zeb::fuzz::TakeLine(change));
  const std::string value(change);

  auto parsed = CredentialsText::Parse(text);
  if (!parsed.ok()) {
    zeb::fuzz::Check(text.find(kMarker) == std::string_view::npos ||
                         parsed.error().message().find(kMarker) == std::string::npos,
                     "a line of the file reached an error message");
    return 0;
  }
  CredentialsText file = std::move(*parsed);
  const std::vector<std::string> lines = zeb::fuzz::Lines(Body(text));
  const std::string rendered = file.Render();
  zeb::fuzz::Check(zeb::fuzz::Lines(Body(rendered)) == lines &&
                       (Body(rendered).empty() || rendered.back() == '\n') &&
                       rendered.starts_with(kByteOrderMark) == text.starts_with(kByteOrderMark),
                   "a file read and written unchanged is not the same text");
  for (const std::string& line : lines) {
    const std::string_view body =
        std::string_view(line).substr(0, line.size() - (line.ends_with('\r') ? 1 : 0));
    zeb::fuzz::Check(body.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos,
                     "a line with a NUL or a stray carriage return was read");
  }

  std::vector<std::pair<std::string, std::string>> pairs = Pairs(text);
  const Values before = Read(file, pairs);
  const std::optional<std::string> old = file.Get(section, key);

  if (!file.Set(section, key, value).ok()) {
    zeb::fuzz::Check(section.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos ||
                         value.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos,
                     "a secret without a line break was refused");
    zeb::fuzz::Check(file.Render() == rendered, "a refused change changed the text");
    return 0;
  }
  const std::string written = file.Render();
  auto reread = CredentialsText::Parse(written);
  if (!reread.ok()) zeb::fuzz::Fail("the written text does not parse: " + reread.error().message());
  zeb::fuzz::Check(reread->Get(section, key) == value, "the secret set does not read back");
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].first == section && pairs[i].second == key) continue;
    zeb::fuzz::Check(reread->Get(pairs[i].first, pairs[i].second) == before[i],
                     "another value changed when a secret was set");
  }
  zeb::fuzz::Check(written.starts_with(kByteOrderMark) == text.starts_with(kByteOrderMark),
                   "a write added or dropped the byte order mark");
  const auto [gone, added] = ChangedRun(lines, zeb::fuzz::Lines(Body(written)));
  // A secret replaces its own line; a new one takes a line in its section, or a blank line, its
  // section's header and its line at the end (after the header of a new file).
  zeb::fuzz::Check(gone <= (old ? 1u : 0u) && added <= (lines.empty() ? 4u : 3u),
                   "a write changed more lines than the secret's");

  const auto removed = reread->Remove(section, {key});
  zeb::fuzz::Check(!removed.empty() && reread->Get(section, key) == std::nullopt,
                   "the secret set was not removed");
  const std::string after = reread->Render();
  auto again = CredentialsText::Parse(after);
  if (!again.ok()) zeb::fuzz::Fail("the text after a removal does not parse");
  zeb::fuzz::Check(again->Get(section, key) == std::nullopt, "a removed secret reads back");
  for (size_t i = 0; i < pairs.size(); ++i) {
    // A section that loses its last line goes, and a later one of the same name then answers.
    if (pairs[i].first == section && (pairs[i].second == key || !before[i])) continue;
    zeb::fuzz::Check(again->Get(pairs[i].first, pairs[i].second) == before[i],
                     "another value changed when a secret was removed");
  }
  if (!old && removed.size() == 1) {
    if (lines.empty()) {
      zeb::fuzz::Check(again->Empty(), "a new file holds more than its header once emptied");
    } else {
      // A section that held nothing but blank lines goes with the secret put in it.
      zeb::fuzz::Check(OtherLines(Body(after), section) == OtherLines(Body(text), section),
                       "adding and removing a secret changed other lines");
    }
  }
  return 0;
}
