#include "cmd/docgen/docgen.h"

#include <algorithm>
#include <cctype>

#include "platform/base/strings.h"

namespace zeb::cmd::docgen {

namespace {

// Preformatted lines fit an 80-column terminal inside the indented block.
constexpr size_t kExampleWidth = 68;

// Both helpers escape their argument themselves, so they take plain text; text that is already
// roff would have its backslashes escaped a second time. Bold("--name") gives \fB\-\-name\fR.
std::string Bold(std::string_view text) { return "\\fB" + RoffEscape(text) + "\\fR"; }
std::string Italic(std::string_view text) { return "\\fI" + RoffEscape(text) + "\\fR"; }

std::string Trim(std::string_view s) {
  // The casts to unsigned char are needed because std::isspace is undefined for negative values,
  // which a plain char may hold. On a string of white space only, b reaches e, the second loop
  // does not run and the result is empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool Blank(std::string_view line) { return Trim(line).empty(); }

// "1.  text" -> ("1.", "text").
bool NumberedItem(const std::string& item, std::string* label, std::string* text) {
  // Expects an item without leading white space, since the digits must start at index 0. For "10.
  // text" the loop stops at i = 2, the label is "10." and the text "text". When the result is
  // false, the outputs are left as they were.
  size_t i = 0;
  while (i < item.size() && std::isdigit(static_cast<unsigned char>(item[i]))) ++i;
  if (i == 0 || i >= item.size() || item[i] != '.') return false;
  *label = item.substr(0, i + 1);
  *text = Trim(item.substr(i + 1));
  return true;
}

// An indented line kept as it is; a long command is broken at blanks, with a backslash at the end
// of each broken line, as a shell command would be (a comment is never broken).
std::string PreformattedLine(const std::string& line) {
  std::string out;
  std::string rest = line;
  // A line that starts with '#' stays whole because a backslash does not continue a shell comment:
  // the second half would become a command of its own.
  while (rest.size() > kExampleWidth && rest[0] != '#') {
    // The search starts at index 66, so at most 66 characters stay on this line, and the blank and
    // backslash added after them bring it to 68. Widths are counted on the plain text, before
    // escaping makes it longer.
    size_t cut = rest.rfind(' ', kExampleWidth - 2);
    if (cut == std::string::npos || cut == 0) break;
    // The trailing \e is roff already and is added outside RoffEscape, which would otherwise
    // escape its backslash again.
    out += RoffEscape(rest.substr(0, cut)) + " \\e\n";
    rest = "    " + rest.substr(cut + 1);
  }
  return out + RoffEscape(rest) + "\n";
}

bool IsZeroDefault(const platform::cli::Flag& f) {
  if (f.kind == platform::cli::Flag::Kind::kBool) return f.def_value == "false";
  if (f.kind == platform::cli::Flag::Kind::kInt) return f.def_value == "0";
  return f.def_value.empty();
}

std::string FlagTerm(const platform::cli::Flag& f) {
  std::string term;
  if (f.shorthand != 0) term += Bold(std::string("-") + f.shorthand) + ", ";
  term += Bold("--" + std::string(f.name));
  if (!f.IsBool()) term += " " + Italic(std::string(f.Type()));
  return term;
}

// The flags of a command in help order, and the global flags it does not shadow.
std::vector<platform::cli::Flag*> OwnFlags(platform::cli::Command& cmd) {
  return cmd.Flags().Sorted();
}

// Leaving out names the command defines itself keeps this list and the one from OwnFlags apart, so
// that callers can put one after the other without listing a flag twice.
std::vector<platform::cli::Flag*> InheritedFlags(platform::cli::Command& cmd) {
  std::vector<platform::cli::Flag*> out;
  for (platform::cli::Flag* f : cmd.GlobalFlags().Sorted()) {
    if (!cmd.Flags().Has(f->name)) out.push_back(f);
  }
  return out;
}

bool Required(const platform::cli::Command& cmd, std::string_view name) {
  const std::vector<std::string>& req = cmd.RequiredFlags();
  return std::find(req.begin(), req.end(), name) != req.end();
}

std::string FlagEntries(const platform::cli::Command& cmd,
                        const std::vector<platform::cli::Flag*>& flags, const EnvLookup& env) {
  std::string out;
  for (const platform::cli::Flag* f : flags) {
    out += ".TP\n" + FlagTerm(*f) + "\n" + RoffEscape(f->usage) + "\n";
    if (Required(cmd, f->name)) {
      out += ".br\nRequired.\n";
    } else if (std::string var = env(f->name); !var.empty()) {
      out += ".br\nEnvironment variable: " + Bold(var) + ".\n";
    }
    if (!IsZeroDefault(*f)) {
      out +=
          ".br\nDefault: " +
          Bold(f->kind == platform::cli::Flag::Kind::kString ? platform::base::Quote(f->def_value)
                                                             : std::string(f->def_value)) +
          ".\n";
    }
  }
  return out;
}

bool IsHelpCommand(const platform::cli::Command& cmd) { return cmd.Name() == "help"; }

std::string Synopsis(platform::cli::Command& cmd) {
  std::string line = Bold(cmd.CommandPath());
  std::vector<platform::cli::Command*> children = cmd.Commands();
  if (!children.empty()) line += " " + Italic("command");
  for (platform::cli::Flag* f : OwnFlags(cmd)) {
    if (Required(cmd, f->name))
      line += " " + Bold("--" + std::string(f->name)) + "=" + Italic(std::string(f->Type()));
  }
  return ".SH SYNOPSIS\n" + line + " [" + Italic("flags") + "]\n";
}

std::string AllFlagNames(platform::cli::Command& cmd) {
  std::vector<std::string> names;
  for (platform::cli::Flag* f : OwnFlags(cmd)) names.push_back("--" + std::string(f->name));
  for (platform::cli::Flag* f : InheritedFlags(cmd)) names.push_back("--" + std::string(f->name));
  std::sort(names.begin(), names.end());
  return platform::base::Join(names, " ");
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Every flag of the tree that takes a value of its own (boolean: only after '='), with its short
// form.
std::vector<std::string> TreeFlags(platform::cli::Command& root, bool boolean) {
  std::vector<std::string> names;
  auto add = [&](const std::vector<platform::cli::Flag*>& flags) {
    for (const platform::cli::Flag* f : flags) {
      if (f->IsBool() != boolean) continue;
      std::string n = "--" + std::string(f->name);
      if (!Contains(names, n)) names.push_back(n);
      if (f->shorthand != 0) {
        std::string s = std::string("-") + f->shorthand;
        if (!Contains(names, s)) names.push_back(s);
      }
    }
  };
  add(root.GlobalFlags().Sorted());
  add(root.Flags().Sorted());
  for (platform::cli::Command* c : root.Commands()) add(c->Flags().Sorted());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> CommandNames(platform::cli::Command& root) {
  std::vector<std::string> names;
  for (platform::cli::Command* c : root.Commands()) names.push_back(c->Name());
  return names;
}

// What the help command takes: the other commands.
std::vector<std::string> HelpTopics(platform::cli::Command& root) {
  std::vector<std::string> topics;
  for (platform::cli::Command* c : root.Commands()) {
    if (!IsHelpCommand(*c)) topics.push_back(c->Name());
  }
  return topics;
}

// A text inside single quotes of a shell script.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens the string again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The description in a zsh _arguments flag entry: "[...]" with its special characters escaped.
std::string ZshDescription(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Line breaks must go, because ZshCompletion splits the finished entries at '\n' and a help
    // text of two lines would tear its entry apart.
    if (c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

const std::vector<std::string>* Choices(const PathFlags& paths, std::string_view flag) {
  for (const auto& [name, words] : paths.choices) {
    if (name == flag) return &words;
  }
  return nullptr;
}

std::string ZshFlagEntries(const std::vector<platform::cli::Flag*>& flags, const PathFlags& paths) {
  std::string out;
  for (const platform::cli::Flag* f : flags) {
    std::string desc = "[" + ZshDescription(f->usage) + "]";
    std::string short_form = f->shorthand != 0 ? std::string("-") + f->shorthand : "";
    if (f->IsBool()) {
      // Bare, or with true or false in the same word after '=' (an optional argument).
      out += "    " +
             ShellQuote("--" + std::string(f->name) + "=-" + desc + "::value:(true false)") + "\n";
      if (!short_form.empty()) out += "    " + ShellQuote(short_form + desc) + "\n";
      continue;
    }
    std::string action;
    if (Contains(paths.files, f->name)) {
      action = ":file:_files";
    } else if (Contains(paths.directories, f->name)) {
      action = ":directory:_files -/";
    } else if (auto words = Choices(paths, f->name)) {
      action = ":" + std::string(f->Type()) + ":(" + platform::base::Join(*words, " ") + ")";
    } else {
      action = ":" + std::string(f->Type()) + ": ";
    }
    out += "    " + ShellQuote("--" + std::string(f->name) + "=" + desc + action) + "\n";
    if (!short_form.empty()) out += "    " + ShellQuote(short_form + "+" + desc + action) + "\n";
  }
  return out;
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // roff reads '.' and the single quote as control characters only at the start of a line, so
    // "three." passes unchanged. The \& prints nothing, which lets the start of `text` count as a
    // line start even when a caller places it mid-line.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare '-' may be set as a hyphen; \- keeps the minus sign that a reader types in a flag.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RoffDescription(std::string_view text) {
  // Works in two passes: the lines are first gathered into blocks of items, then each block is
  // written out. Starting with one empty block keeps blocks.back() valid, and a run of blank lines
  // opens only one new block.
  std::vector<std::vector<std::string>> blocks(1);
  for (const std::string& line : platform::base::Split(text, '\n')) {
    if (Blank(line)) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    bool indented = std::isspace(static_cast<unsigned char>(line[0]));
    std::vector<std::string>& items = blocks.back();
    // The first line of a block starts an item whatever its indentation. Later lines without
    // indentation are joined to the item before them, so "   1.  If set, only that file is" and
    // "loaded." become one numbered paragraph.
    if (items.empty() || indented) {
      items.push_back(line);
    } else {
      items.back() += " " + Trim(line);
    }
  }
  std::string out;
  for (const std::vector<std::string>& items : blocks) {
    if (items.empty()) continue;
    // A lone item is written as a paragraph even when it is indented or numbered.
    if (items.size() == 1) {
      out += ".PP\n" + RoffEscape(Trim(items[0])) + "\n";
      continue;
    }
    bool in_example = false;
    for (const std::string& item : items) {
      std::string label, body;
      // Items were made from lines that are not blank, so item[0] here and back() on the trimmed
      // item below have a character to read.
      bool numbered = NumberedItem(Trim(item), &label, &body);
      bool plain = !std::isspace(static_cast<unsigned char>(item[0]));
      if ((numbered || plain) && in_example) {
        out += ".fi\n.RE\n";
        in_example = false;
      }
      if (numbered) {
        out += ".IP " + RoffEscape(label) + " 4\n" + RoffEscape(body) + "\n";
      } else if (plain || Trim(item).back() == ':') {
        out += ".PP\n" + RoffEscape(Trim(item)) + "\n";
      } else {
        // Neighbouring example lines share one .RS/.nf pair, and in_example remembers that it is
        // open. It has to be closed with .fi and .RE, here or at the end of the block, or the text
        // after it would stay indented and unfilled.
        if (!in_example) out += ".RS 4\n.nf\n";
        in_example = true;
        out += PreformattedLine(Trim(item));
      }
    }
    if (in_example) out += ".fi\n.RE\n";
  }
  return out;
}

std::string PageName(const platform::cli::Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::vector<platform::cli::Command*> PageCommands(platform::cli::Command& root) {
  // Parents come before their children, as the recursion puts the command itself first. The help
  // command is skipped together with anything below it. The pointers refer to commands of the
  // tree, which must outlive the list.
  std::vector<platform::cli::Command*> out{&root};
  for (platform::cli::Command* c : root.Commands()) {
    if (IsHelpCommand(*c)) continue;
    for (platform::cli::Command* d : PageCommands(*c)) out.push_back(d);
  }
  return out;
}

std::string ManPage(platform::cli::Command& cmd, const PageInfo& info, const PageProse& prose,
                    const EnvLookup& env) {
  std::string name = PageName(cmd);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string root = cmd.Root()->Name();
  std::string out = ".\\\" Made from the command tree of " + root + " at build time.\n";
  out += ".TH " + RoffEscape(upper) + " 1 \"" + info.date + "\" \"" + RoffEscape(root) + " " +
         RoffEscape(info.version) + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + RoffEscape(name) + " \\- " + RoffEscape(cmd.short_desc) + "\n";
  out += Synopsis(cmd);
  out +=
      ".SH DESCRIPTION\n" + RoffDescription(cmd.long_desc.empty() ? cmd.short_desc : cmd.long_desc);
  out += prose.description;

  std::vector<platform::cli::Command*> children = cmd.Commands();
  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (platform::cli::Command* c : children) {
      out += ".TP\n" + Bold(c->use) + "\n" + RoffEscape(c->short_desc) + "\n";
      if (!IsHelpCommand(*c)) out += "See " + Bold(PageName(*c)) + "(1).\n";
    }
  }

  out += ".SH OPTIONS\n" + FlagEntries(cmd, OwnFlags(cmd), env);
  std::vector<platform::cli::Flag*> inherited = InheritedFlags(cmd);
  if (!inherited.empty()) {
    out += ".SS \"Logging options (every command)\"\n" + FlagEntries(cmd, inherited, env);
  }

  out += ".SH ENVIRONMENT\n";
  std::string flag_vars;
  for (const std::vector<platform::cli::Flag*>& flags : {OwnFlags(cmd), inherited}) {
    for (const platform::cli::Flag* f : flags) {
      std::string var = env(f->name);
      if (var.empty() || Required(cmd, f->name)) continue;
      flag_vars += ".TP\n" + Bold(var) + "\nThe value of " + Bold("--" + std::string(f->name)) +
                   " when the flag is not given.\n";
    }
  }
  if (!flag_vars.empty()) {
    out +=
        ".PP\nA flag given on the command line wins, even when given empty; otherwise a "
        "non\\-empty environment variable; otherwise the default. A boolean variable is true "
        "for 1, t, T, TRUE, true and True, false otherwise.\n" +
        flag_vars;
  }
  out += prose.environment;
  if (!prose.files.empty()) out += ".SH FILES\n" + prose.files;
  out +=
      ".SH \"EXIT STATUS\"\n"
      ".TP\n0\nSuccess, and after help or the version.\n"
      ".TP\n1\nAny failure; the message is on standard error.\n"
      ".TP\n2\nLogging to files (\\fB\\-\\-logtostderr=false\\fR) failed: the file named by "
      "\\fB\\-\\-log_file\\fR, or a file in each folder tried, could not be created or written; "
      "the message begins with \"log: exiting because of error\".\n";
  if (!prose.examples.empty()) out += ".SH EXAMPLES\n" + prose.examples;

  std::vector<std::string> see_also;
  for (platform::cli::Command* c : PageCommands(*cmd.Root())) {
    if (c != &cmd) see_also.push_back(Bold(PageName(*c)) + "(1)");
  }
  see_also.push_back(Bold("kubectl") + "(1)");
  out += ".SH \"SEE ALSO\"\n" + platform::base::Join(see_also, ",\n") + "\n";
  return out;
}

std::string BashCompletion(platform::cli::Command& root, const PathFlags& paths) {
  using platform::base::Join;
  std::string fn = "_" + root.Name();
  std::replace(fn.begin(), fn.end(), '-', '_');
  std::vector<std::string> commands = CommandNames(root);
  std::vector<std::string> value_flags = TreeFlags(root, false);
  std::string out = "# bash completion for " + root.Name() + ", made from its command tree.\n";
  // Bash splits words at '=' by default, so "tool --name=x get" arrives as tool, --name, =, x,
  // get. At --name the next word is '=', so nothing is skipped there; the '=' arm then steps over
  // x and the loop finds get. In "tool --name x get" the value flag's own arm skips x.
  out += fn + R"sh(() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local i word cmd=""
    # The command word, skipping flag values ("--flag value", "--flag=value").
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            =) ((i++)) ;;
            )sh" +
         Join(value_flags, "|") + R"sh()
                [[ ${COMP_WORDS[i+1]} == = ]] || ((i++)) ;;
            )sh" +
         Join(commands, "|") + R"sh() cmd=$word; break ;;
        esac
    done
    # The value of a flag: after "--flag " or "--flag=".
    local flag=$prev after_equals=""
    if [[ $cur == = ]]; then
        flag=$prev cur="" after_equals=1
    elif [[ $prev == = ]]; then
        flag=${COMP_WORDS[COMP_CWORD-2]} after_equals=1
    fi
    case $flag in
)sh";
  // File names, or (-d) only directories.
  auto path_case = [&](const std::vector<std::string>& names, const char* compgen) {
    // Without names the arm would have an empty pattern, which is no valid shell syntax.
    if (names.empty()) return;
    std::vector<std::string> flags;
    for (const std::string& n : names) flags.push_back("--" + n);
    out += "        " + Join(flags, "|") + R"sh()
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen )sh" +
           compgen + R"sh( -- "$cur"))
            return ;;
)sh";
  };
  // These arms and the choices below must come before the one that lists all value flags: case
  // takes the first match, and that later arm offers nothing and returns.
  path_case(paths.files, "-f");
  path_case(paths.directories, "-d");
  for (const auto& [name, words] : paths.choices) {
    // compgen -W splits its list at white space, so each choice has to be a single word.
    out += "        --" + name + R"sh()
            COMPREPLY=($(compgen -W ")sh" +
           platform::base::Join(words, " ") + R"sh(" -- "$cur"))
            return ;;
)sh";
  }
  // A flag with a free value offers nothing and returns, so that command names are not suggested
  // where the value belongs.
  out += "        " + Join(value_flags, "|") + R"sh()
            COMPREPLY=()
            return ;;
    esac
    # A boolean flag takes true or false after '='; nothing else follows an '='.
    if [[ $after_equals ]]; then
        case $flag in
            )sh" +
         Join(TreeFlags(root, true), "|") +
         R"sh() COMPREPLY=($(compgen -W "true false" -- "$cur")) ;;
            *) COMPREPLY=() ;;
        esac
        return
    fi
    local words
    case $cmd in
)sh";
  // Flags when the word starts with '-', else the command words.
  auto flags_or_words = [&](platform::cli::Command& cmd, const std::vector<std::string>& words) {
    // Writes the body of a case arm including its closing ";;"; the caller has to write the
    // pattern first.
    out += "            if [[ $cur == -* ]]; then\n                words=\"" + AllFlagNames(cmd) +
           "\"\n            else\n                words=\"" + Join(words, " ") +
           "\"\n            fi ;;\n";
  };
  // An empty $cmd means that no command word came before the cursor, so the root's flags or the
  // command names are offered.
  out += "        \"\")\n";
  flags_or_words(root, commands);
  for (platform::cli::Command* c : root.Commands()) {
    out += "        " + c->Name() + ")\n";
    if (IsHelpCommand(*c)) {
      flags_or_words(*c, HelpTopics(root));
    } else {
      // Commands other than help are offered their flags only, whatever the word starts with.
      out += "            words=\"" + AllFlagNames(*c) + "\" ;;\n";
    }
  }
  out += R"sh(    esac
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
complete -F )sh" +
         fn + " " + root.Name() + "\n";
  return out;
}

std::string ZshCompletion(platform::cli::Command& root, const PathFlags& paths) {
  std::string fn = "_" + root.Name();
  // compinit reads #compdef from the first line of the file, so nothing may be written before it.
  std::string out = "#compdef " + root.Name() + "\n";
  out += "# zsh completion for " + root.Name() + ", made from its command tree.\n\n";
  out += fn + "() {\n";
  out += "  local curcontext=$curcontext state line\n";
  // The inherited flags are stored once in an array that the root's _arguments call and each
  // command's call expand. zsh does not split an unquoted array element at blanks, so the
  // descriptions stay whole.
  out += "  local -a logging=(\n" + ZshFlagEntries(InheritedFlags(root), paths) + "  )\n";
  // With -C, _arguments may change curcontext for the "->" states, which is why the function
  // declares its own local copy above.
  out += "  _arguments -C $logging \\\n";
  std::string root_entries = ZshFlagEntries(OwnFlags(root), paths);
  for (const std::string& entry : platform::base::Split(root_entries, '\n')) {
    if (!entry.empty()) out += "  " + entry + " \\\n";
  }
  // The first word leads to the state "command". The "*::" form narrows $words to the remaining
  // arguments, so $words[1] in the "argument" state is the command's name and not the program's.
  out += "    '1:command:->command' '*::argument:->argument'\n";
  out += "  case $state in\n";
  out += "    command)\n";
  out += "      local -a commands=(\n";
  for (platform::cli::Command* c : root.Commands()) {
    // _describe takes "name:description", so the first colon separates the two.
    out += "        " + ShellQuote(c->Name() + ":" + c->short_desc) + "\n";
  }
  out += "      )\n";
  out += "      _describe -t commands command commands ;;\n";
  out += "    argument)\n";
  out += "      case $words[1] in\n";
  for (platform::cli::Command* c : root.Commands()) {
    out += "        " + c->Name() + ")\n";
    std::vector<std::string> entries;
    // The entries end with a line break, so the split leaves an empty last piece, which is dropped
    // before the rest is joined with continuation lines.
    for (const std::string& entry :
         platform::base::Split(ZshFlagEntries(OwnFlags(*c), paths), '\n')) {
      if (!entry.empty()) entries.push_back(entry);
    }
    if (IsHelpCommand(*c)) {
      entries.push_back("    '1:command:(" + platform::base::Join(HelpTopics(root), " ") + ")'");
    }
    out += "          _arguments $logging \\\n      " +
           platform::base::Join(entries, " \\\n      ") + " ;;\n";
  }
  out += "      esac ;;\n";
  out += "  esac\n";
  out += "}\n\n";
  // When zsh autoloads the file, its first run only defines the function; this call makes that
  // first completion produce results as well.
  out += fn + " \"$@\"\n";
  return out;
}

}  // namespace zeb::cmd::docgen
