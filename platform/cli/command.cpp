#include "platform/cli/command.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/base/strings.h"

namespace zeb::platform::cli {

namespace {

// Commands are listed with their names padded to at least this width.
constexpr size_t kMinNamePadding = 11;

// Drops the newline that ends a flag table, so that UsageString alone decides the blank lines
// between sections. A text of white space alone becomes empty, which lets HelpString skip the
// description.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

// One byte in single quotes, as a character literal: 'x', '\n', '\x01'. A byte from 0x80 up
// stands for the Latin-1 character of that number.
std::string QuoteByte(char ch) {
  // A plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
  // index the digit table wrongly.
  auto c = static_cast<unsigned char>(ch);
  static const std::pair<char, const char*> kEscapes[] = {
      {'\a', "'\\a'"}, {'\b', "'\\b'"}, {'\f', "'\\f'"}, {'\n', "'\\n'"}, {'\r', "'\\r'"},
      {'\t', "'\\t'"}, {'\v', "'\\v'"}, {'\'', "'\\''"}, {'\\', "'\\\\'"}};
  for (const auto& [plain, escaped] : kEscapes) {
    // The named escapes come before the range checks, so a newline shows as '\n' and not as
    // '\x0a'.
    if (ch == plain) return escaped;
  }
  if (c < 0x20 || c == 0x7f)
    return std::string("'\\x") + platform::base::kLowerHex[c >> 4] +
           platform::base::kLowerHex[c & 15] + "'";
  if (c < 0x80) return std::string("'") + ch + "'";
  if (c <= 0xa0 || c == 0xad)
    return std::string("'\\u00") + platform::base::kLowerHex[c >> 4] +
           platform::base::kLowerHex[c & 15] + "'";
  // Two-byte UTF-8 form of the character: 0xe9 gives 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
  std::string utf8{static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
  return "'" + utf8 + "'";
}

// The words of a help topic as a list: [`a` `b`], double quotes for words that cannot stand in
// back quotes.
std::string QuoteTopics(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const std::string& w : words) {
    bool plain = std::none_of(w.begin(), w.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return c == '`' || (u < 0x20 && c != '\t') || u == 0x7f;
    });
    // A back quote inside the word would end the quoting early, and control characters other than
    // tab need escapes, so such words go through Quote.
    quoted.push_back(plain ? "`" + w + "`" : platform::base::Quote(w));
  }
  return "[" + platform::base::Join(quoted, " ") + "]";
}

// Edit distance between two words, letter case ignored.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::string s = platform::base::ToLowerAscii(a);
  std::string t = platform::base::ToLowerAscii(b);
  // One row of the distance table is enough: after round i, row[j] is the distance between the
  // first i letters of s and the first j of t. A swap of two neighbours costs 2, as in "stauts"
  // for "status".
  std::vector<size_t> row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    // Keeps the previous round's value at j - 1, which the update of row[j - 1] has overwritten by
    // the time it is needed.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t above = row[j];
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      // The cheapest of deleting a letter of s, inserting a letter of t, and replacing or matching
      // the two letters.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = above;
    }
  }
  return row[t.size()];
}

bool IsZeroDefault(const Flag& f) {
  switch (f.kind) {
    case Flag::Kind::kBool:
      return f.def_value == "false";
    case Flag::Kind::kInt:
      return f.def_value == "0";
    case Flag::Kind::kString:
      break;
  }
  return f.def_value.empty();
}

// The flag table of a help text: one line per flag in name order, help texts aligned.
std::string FlagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string left, right;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    Line line;
    if (f->shorthand != 0) {
      line.left = std::string("  -") + f->shorthand + ", --";
      line.left += f->name;
    } else {
      line.left = "      --";
      line.left += f->name;
    }
    if (!f->IsBool()) {
      line.left += ' ';
      line.left += f->Type();
    }
    width = std::max(width, line.left.size());
    line.right = f->usage;
    if (!IsZeroDefault(*f)) {
      line.right += " (default " +
                    (f->kind == Flag::Kind::kString ? platform::base::Quote(f->def_value)
                                                    : std::string(f->def_value)) +
                    ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    out += line.left + std::string(width - line.left.size() + 3, ' ');
    // A help text of several lines keeps its later lines in the help column.
    for (char c : line.right) {
      out += c;
      if (c == '\n') out += std::string(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

// A missing flag counts as not set, so callers can pass the result of Lookup unchecked.
bool IsTrue(const Flag* f) { return f != nullptr && f->ValueString() == "true"; }

}  // namespace

// The steps of Execute: finding the command, parsing its flags, reporting errors.
class Executor {
 public:
  using Args = std::span<const std::string_view>;

  Executor(Command& root, Output& out, Output& err) : root_(root), out_(out), err_(err) {}

  platform::base::Status Run(Args args) {
    Prepare(root_);
    root_.executed_ = true;
    root_.err_ = &err_;
    std::vector<std::string_view> rest;
    Command* cmd = nullptr;
    platform::base::Status found = Find(root_, args, &cmd, &rest);
    if (!found.ok()) {
      err_ << "Error: " << found.error().message() << "\n";
      err_ << "Run '" << root_.CommandPath() << " --help' for usage.\n";
      return found;
    }
    return Execute(*cmd, rest);
  }

  // Walks down the tree along the command words of `args`; `rest` gets the arguments without
  // those words. A word that names no command of a root with subcommands is an error.
  static platform::base::Status Find(Command& root, Args args, Command** cmd,
                                     std::vector<std::string_view>* rest) {
    Command* cur = &root;
    rest->assign(args.begin(), args.end());
    for (;;) {
      std::optional<size_t> at = FirstWord(*cur, *rest);
      if (!at) break;
      Command* next = Child(*cur, (*rest)[*at]);
      if (next == nullptr) break;
      rest->erase(rest->begin() + static_cast<std::ptrdiff_t>(*at));
      cur = next;
    }
    *cmd = cur;
    if (cur->parent_ == nullptr && cur->HasSubCommands()) {
      if (std::optional<size_t> at = FirstWord(*cur, *rest)) {
        const std::string_view word = (*rest)[*at];
        return platform::base::Error("unknown command " + platform::base::Quote(word) + " for " +
                                     platform::base::Quote(cur->CommandPath()) +
                                     Suggestions(*cur, word));
      }
    }
    return platform::base::OkStatus();
  }

  // The help subcommand: the help of the command that the words name.
  static platform::base::Status Help(Command& help_cmd, const std::vector<std::string>& args,
                                     Output& out) {
    Command& root = *help_cmd.Root();
    Command* cmd = nullptr;
    std::vector<std::string_view> words(args.begin(), args.end()), rest;
    if (!Find(root, words, &cmd, &rest).ok()) {
      *root.err_ << "Unknown help topic " << QuoteTopics(args) << "\n";
      *root.err_ << root.UsageString();
      return platform::base::OkStatus();
    }
    out << cmd->HelpString();
    return platform::base::OkStatus();
  }

 private:
  // Queues the default flags across the tree without running any definitions, so this walk stays
  // cheap.
  static void Prepare(Command& cmd) {
    cmd.AddDefaultFlags();
    for (Command* child : cmd.children_) Prepare(*child);
  }

  static Flag* LookupLong(Command& cmd, std::string_view name) { return cmd.LookupFlag(name); }

  static Flag* LookupShort(Command& cmd, char c) {
    // The command's own letter wins over a global flag with the same letter, as in LookupFlag for
    // long names.
    if (Flag* f = cmd.Flags().LookupShort(c)) return f;
    return cmd.GlobalFlags().LookupShort(c);
  }

  // Whether the word is a flag whose value is the next word: a known non-boolean flag, or an
  // unknown long one, given without "=".
  static bool TakesNextWord(Command& cmd, std::string_view word) {
    if (word.find('=') != std::string_view::npos) return false;
    if (word.starts_with("--")) {
      Flag* f = LookupLong(cmd, word.substr(2));
      return f == nullptr || !f->IsBool();
    }
    if (word.size() == 2 && word[0] == '-') {
      Flag* f = LookupShort(cmd, word[1]);
      return f == nullptr || !f->IsBool();
    }
    return false;
  }

  // The index of the first word that is neither a flag nor a flag's value, before any "--".
  static std::optional<size_t> FirstWord(Command& cmd, Args args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string_view word = args[i];
      if (word == "--") break;
      if (!word.empty() && word[0] == '-') {
        if (TakesNextWord(cmd, word)) ++i;
        continue;
      }
      if (!word.empty()) return i;
    }
    return std::nullopt;
  }

  static Command* Child(Command& cmd, std::string_view name) {
    for (Command* child : cmd.children_) {
      if (std::string_view(child->use).substr(0, child->use.find(' ')) == name) return child;
    }
    // The framework's own, made only when a command line names it.
    if (cmd.parent_ == nullptr && name == "help" && cmd.AddHelpCommand()) {
      return cmd.help_cmd_.get();
    }
    return nullptr;
  }

  static std::string Suggestions(Command& cmd, std::string_view word) {
    std::string out;
    for (Command* child : cmd.Commands()) {
      if (child == cmd.help_cmd_.get()) continue;
      std::string name = child->Name();
      if (EditDistance(word, name) <= 2 ||
          (platform::base::ToLowerAscii(name)).starts_with(platform::base::ToLowerAscii(word))) {
        out += "\t" + name + "\n";
      }
    }
    return out.empty() ? out : "\n\nDid you mean this?\n" + out;
  }

  platform::base::Status Execute(Command& cmd, Args args) {
    std::vector<std::string> positional;
    platform::base::Status parsed = ParseFlags(cmd, args, &positional);
    if (!parsed.ok()) return UsageError(cmd, parsed);

    if (IsTrue(cmd.Flags().Lookup("help"))) {
      out_ << cmd.HelpString();
      return platform::base::OkStatus();
    }
    if (!cmd.version.empty() && IsTrue(cmd.Flags().Lookup("version"))) {
      out_ << cmd.Name() << " version " << cmd.version << "\n";
      return platform::base::OkStatus();
    }
    if (!cmd.run) {
      out_ << cmd.HelpString();
      return platform::base::OkStatus();
    }
    for (const auto& init : root_.initializers_) init();
    platform::base::Status required = CheckRequired(cmd);
    if (!required.ok()) return UsageError(cmd, required);
    return cmd.run(cmd, positional, out_);
  }

  platform::base::Status UsageError(Command& cmd, const platform::base::Status& s) {
    err_ << "Error: " << s.error().message() << "\n" << cmd.UsageString() << "\n";
    return s;
  }

  static platform::base::Status CheckRequired(Command& cmd) {
    if (cmd.required_.empty()) return platform::base::OkStatus();
    std::vector<std::string> missing;
    for (Flag* f : cmd.Flags().Sorted()) {
      if (!f->changed &&
          std::find(cmd.required_.begin(), cmd.required_.end(), f->name) != cmd.required_.end()) {
        missing.emplace_back(f->name);
      }
    }
    if (missing.empty()) return platform::base::OkStatus();
    return platform::base::Error("required flag(s) \"" + platform::base::Join(missing, "\", \"") +
                                 "\" not set");
  }

  static platform::base::Status Set(Flag& f, std::string_view value) {
    platform::base::Status parsed = f.Set(value);
    if (!parsed.ok()) {
      std::string name = f.shorthand != 0 ? std::string("-") + f.shorthand + ", --" : "--";
      name += f.name;
      return platform::base::Error("invalid argument " + platform::base::Quote(value) + " for " +
                                   platform::base::Quote(name) +
                                   " flag: " + parsed.error().message());
    }
    return platform::base::OkStatus();
  }

  // Parses the flags of `cmd` (its own, then the global ones) out of `args`; everything else,
  // and all that follows "--", is positional.
  static platform::base::Status ParseFlags(Command& cmd, Args args,
                                           std::vector<std::string>* positional) {
    size_t i = 0;
    while (i < args.size()) {
      const std::string_view word = args[i++];
      if (word.size() < 2 || word[0] != '-') {
        positional->emplace_back(word);
        continue;
      }
      platform::base::Status s;
      if (word[1] == '-') {
        if (word.size() == 2) {
          positional->insert(positional->end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                             args.end());
          break;
        }
        s = ParseLong(cmd, word, args, &i);
      } else {
        s = ParseShort(cmd, word, args, &i);
      }
      if (!s.ok()) return s;
    }
    return platform::base::OkStatus();
  }

  static platform::base::Status ParseLong(Command& cmd, std::string_view word, Args args,
                                          size_t* next) {
    const std::string_view body = word.substr(2);
    if (body[0] == '-' || body[0] == '=') {
      return platform::base::Error("bad flag syntax: " + std::string(word));
    }
    const size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    Flag* f = LookupLong(cmd, name);
    if (f == nullptr) return platform::base::Error("unknown flag: --" + std::string(name));
    if (eq != std::string_view::npos) return Set(*f, body.substr(eq + 1));
    if (f->IsBool()) return Set(*f, "true");
    if (*next < args.size()) return Set(*f, args[(*next)++]);
    return platform::base::Error("flag needs an argument: " + std::string(word));
  }

  // A group of one-letter flags: "-v 4", "-v4", "-v=4", "-ab" for booleans a and b.
  static platform::base::Status ParseShort(Command& cmd, std::string_view word, Args args,
                                           size_t* next) {
    std::string letters(word.substr(1));
    while (!letters.empty()) {
      char c = letters[0];
      Flag* f = LookupShort(cmd, c);
      if (f == nullptr) {
        // What follows "=" is a value, perhaps a secret typed after a wrong letter: not echoed.
        return platform::base::Error("unknown shorthand flag: " + QuoteByte(c) + " in -" +
                                     letters.substr(0, letters.find('=')));
      }
      std::string rest = letters.substr(1);
      std::string value;
      if (letters.size() > 2 && letters[1] == '=') {
        value = letters.substr(2);
        rest.clear();
      } else if (f->IsBool()) {
        value = "true";
      } else if (letters.size() > 1) {
        value = letters.substr(1);
        rest.clear();
      } else if (*next < args.size()) {
        value = std::string(args[(*next)++]);
      } else {
        return platform::base::Error("flag needs an argument: " + QuoteByte(c) + " in -" + letters);
      }
      platform::base::Status s = Set(*f, value);
      if (!s.ok()) return s;
      letters = rest;
    }
    return platform::base::OkStatus();
  }

  Command& root_;
  Output& out_;
  Output& err_;
};

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

// The tree stores a bare pointer and does not take ownership, so the child must outlive every use
// of its parent.
void Command::AddCommand(Command* child) {
  child->parent_ = this;
  children_.push_back(child);
}

std::vector<Command*> Command::Commands() {
  if (parent_ == nullptr && executed_) AddHelpCommand();
  std::vector<Command*> sorted = children_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

FlagSet& Command::GlobalFlags() {
  Command* root = Root();
  if (root->define_global_flags_) {
    std::function<void()> define = std::move(root->define_global_flags_);
    root->define_global_flags_ = nullptr;
    define();
  }
  return root->global_flags_;
}

void Command::DefineGlobalFlagsLater(std::function<void()> define) {
  Root()->define_global_flags_ = std::move(define);
}

bool Command::GlobalFlagsDefined() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return !c->define_global_flags_;
}

// As with global flags, attach the command first: the function is stored on whatever root the
// command has at this moment.
void Command::OnInitialize(std::function<void()> init) {
  Root()->initializers_.push_back(std::move(init));
}

Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* f = Flags().Lookup(name)) return f;
  return GlobalFlags().Lookup(name);
}

platform::base::Status Command::MarkFlagRequired(const std::string& name) {
  // Only the command's own flags can be required, not global ones. The check goes through Flags()
  // and so runs the queued definitions at once.
  if (!Flags().Has(name)) return platform::base::Error("no such flag -" + name);
  if (std::find(required_.begin(), required_.end(), name) == required_.end()) {
    required_.push_back(name);
  }
  return platform::base::OkStatus();
}

FlagSet& Command::Flags() {
  // The definitions themselves reach their flag set through here.
  if (defining_) return flags_;
  defining_ = true;
  if (define_flags_) {
    std::function<void()> define = std::move(define_flags_);
    define_flags_ = nullptr;
    define();
  }
  if (default_flags_) {
    default_flags_ = false;
    DefineDefaultFlags();
  }
  defining_ = false;
  return flags_;
}

void Command::DefineFlagsLater(std::function<void()> define) {
  if (!define_flags_) {
    define_flags_ = std::move(define);
    return;
  }
  // Chains the definitions in the order they were queued, so later ones can see which flags
  // earlier ones added.
  define_flags_ = [first = std::move(define_flags_), then = std::move(define)] {
    first();
    then();
  };
}

// With the command's other flags, after them, when they are first needed: a run pays only for
// the flags of the commands its command line reaches.
void Command::AddDefaultFlags() { default_flags_ = true; }

void Command::DefineDefaultFlags() {
  if (!flags_.Has("help")) {
    Flag& help = flags_.Bool("help", false, flags_.Keep("help for " + Name()));
    if (flags_.LookupShort('h') == nullptr) help.shorthand = 'h';
  }
  if (!version.empty() && !flags_.Has("version")) {
    flags_.Bool("version", false, flags_.Keep("version for " + Name()));
  }
}

bool Command::AddHelpCommand() {
  if (help_cmd_ != nullptr) return true;
  if (children_.empty()) return false;
  help_cmd_ = std::make_unique<Command>();
  help_cmd_->use = "help [command]";
  help_cmd_->short_desc = "Help about any command";
  help_cmd_->long_desc = "Help provides help for any command in the application.\nSimply type " +
                         Name() + " help [path to command] for full details.";
  help_cmd_->run = Executor::Help;
  AddCommand(help_cmd_.get());
  help_cmd_->AddDefaultFlags();
  return true;
}

std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  // With use "add <name>" under "app" the line becomes "app add <name> [flags]"; a use text that
  // already places [flags] is kept.
  bool has_flags = !Flags().empty() || !GlobalFlags().empty();
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

size_t Command::NamePadding() const {
  size_t width = kMinNamePadding;
  // The result is at least as long as each child's name; UsageString relies on this, as its
  // unsigned pad - name.size() would otherwise wrap around.
  for (const Command* c : children_) width = std::max(width, c->Name().size());
  return width;
}

std::string Command::UsageString() {
  std::string s = "Usage:";
  if (run) s += "\n  " + UseLine();
  if (HasSubCommands()) {
    s += "\n  " + CommandPath() + " [command]";
    s += "\n\nAvailable Commands:";
    const std::vector<Command*> commands = Commands();
    const size_t pad = NamePadding();
    for (Command* c : commands) {
      std::string name = c->Name();
      s += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->short_desc;
    }
  }
  if (!Flags().empty()) s += "\n\nFlags:\n" + TrimRight(FlagUsages(Flags().Sorted()));
  std::vector<Flag*> globals;
  for (Flag* f : GlobalFlags().Sorted()) {
    if (!Flags().Has(f->name)) globals.push_back(f);
  }
  if (!globals.empty()) s += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(globals));
  if (HasSubCommands()) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::HelpString() {
  std::string s;
  std::string desc = TrimRight(long_desc.empty() ? short_desc : long_desc);
  if (!desc.empty()) s += desc + "\n\n";
  // A command with neither an action nor subcommands has nothing to run, so its help is the
  // description alone.
  if (run || HasSubCommands()) s += UsageString();
  return s;
}

platform::base::Status Command::Execute(const std::vector<std::string>& args, Output& out,
                                        Output& err) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return Execute(views, out, err);
}

platform::base::Status Command::Execute(std::span<const std::string_view> args, Output& out,
                                        Output& err) {
  Executor executor(*Root(), out, err);
  platform::base::Status s = executor.Run(args);
  platform::base::Status delivered = out.Flush();
  (void)err.Flush();  // nowhere left to report it
  return s.ok() ? delivered : s;
}

}  // namespace zeb::platform::cli
