// A small command framework: nested commands, help and version, global flags, required flags,
// initializers that run after parsing, and the usual error reports.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/cli/flag.h"
#include "platform/cli/output.h"

namespace zeb::platform::cli {

class Command;
// A command's action: `args` are the positional words, `out` takes the command's result. An
// error ends the program with its message (see Execute).
using RunFunc = std::function<platform::base::Status(
    Command& cmd, const std::vector<std::string>& args, Output& out)>;

class Command {
 public:
  std::string use;         // the first word is the command's name
  std::string short_desc;  // one line, shown in command lists
  std::string long_desc;   // shown at the top of the command's help; short_desc when empty
  std::string version;     // when set, the command has a --version flag
  RunFunc run;             // a command without an action shows its help

  std::string Name() const;
  void AddCommand(Command* child);
  // The subcommands, sorted by name; on a root with subcommands the framework's `help` is among
  // them once Execute has run.
  std::vector<Command*> Commands();
  Command* Root();
  // "root sub" for a subcommand.
  std::string CommandPath() const;

  // Flags defined on this command alone (including -h/--help and --version once added).
  FlagSet& Flags();
  // Defers defining this command's flags until they are first needed (Flags()): a run of another
  // command never pays for them. `define` adds them through Flags().
  void DefineFlagsLater(std::function<void()> define);
  // The flag set of the whole tree, held by the root: offered on every command and listed as
  // "Global Flags:" in help.
  FlagSet& GlobalFlags();
  // Defers defining the global flags until they are first needed (GlobalFlags()), as
  // DefineFlagsLater does for a command's own: a command line that gives none of them, on a
  // command whose own flags it names, never builds them.
  void DefineGlobalFlagsLater(std::function<void()> define);
  // Whether the global flags are defined: when not, none was given.
  bool GlobalFlagsDefined() const;
  // Registers on the root a function that runs after parsing and help/version handling, before
  // required flags are checked and before the command's action. Initializers run in
  // registration order.
  void OnInitialize(std::function<void()> init);
  // Looks up a flag of this command, then the global flags.
  Flag* LookupFlag(std::string_view name);
  // The framework fails before the action when a required flag was not given on the command line.
  platform::base::Status MarkFlagRequired(const std::string& name);
  // The flags marked required, in the order they were marked.
  const std::vector<std::string>& RequiredFlags() const { return required_; }

  std::string UsageString();  // the usage text shown after flag errors
  std::string HelpString();   // description, then the usage text

  // Runs the command line on this (root) command: finds the subcommand, parses flags, answers
  // help and version on `out`, runs initializers, checks required flags and calls the action.
  // Errors of the framework are printed on `err` ("Error: ..." and what follows) and returned;
  // the action's error is returned as it is, and so is a failure to deliver what `out` took.
  // `args` are read, not copied: they must outlive the run.
  platform::base::Status Execute(std::span<const std::string_view> args, Output& out, Output& err);
  platform::base::Status Execute(const std::vector<std::string>& args, Output& out, Output& err);
  platform::base::Status Execute(const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err);

 private:
  friend class Executor;

  // Adds -h/--help (-h unless the command's own flags take it) and, when a version is set,
  // --version, unless already present, with the command's other flags (DefineDefaultFlags).
  void AddDefaultFlags();
  void DefineDefaultFlags();
  // Makes the help command on a root with subcommands, once; whether the root has it.
  bool AddHelpCommand();
  std::string UseLine();
  bool HasSubCommands() const { return !children_.empty(); }
  size_t NamePadding() const;

  std::vector<Command*> children_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  std::function<void()> define_flags_;               // see DefineFlagsLater
  bool default_flags_ = false;                       // see AddDefaultFlags
  bool defining_ = false;                            // in Flags(), defining them
  FlagSet global_flags_;                             // used on the root only
  std::function<void()> define_global_flags_;        // see DefineGlobalFlagsLater
  std::vector<std::function<void()>> initializers_;  // used on the root only
  std::vector<std::string> required_;
  std::unique_ptr<Command> help_cmd_;  // owned here, listed among children_ once made
  bool executed_ = false;              // on the root: Execute has run, so `help` is offered
  // The error stream of the running Execute, kept on the root for the help command.
  Output* err_ = nullptr;
};

}  // namespace zeb::platform::cli
