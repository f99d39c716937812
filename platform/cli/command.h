// A small command framework: nested commands, help and version, global flags, required flags,
// initializers that run after parsing, and the usual error reports.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/cli/flag.h"

namespace cli {

class Command;
using RunFunc = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

// The process-wide flag set offered on every command, listed as "Global Flags:" in help.
FlagSet& GlobalFlags();
// Registers a function that runs after parsing and help/version handling, before required
// flags are checked and before the command's action.
void OnInitialize(std::function<void()> init);
// Test support: forget the initializers and global flags.
void ResetGlobalsForTesting();

class Command {
 public:
  std::string use;        // the first word is the command's name
  std::string shortDesc;  // one line, shown in command lists
  std::string longDesc;   // shown at the top of the command's help; shortDesc when empty
  std::string version;    // when set, the command has a --version flag
  RunFunc run;            // a command without an action shows its help

  std::string Name() const;
  void AddCommand(Command* child);
  const std::vector<Command*>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command* Root();
  // "root sub" for a subcommand.
  std::string CommandPath() const;

  // Flags defined on this command alone.
  FlagSet& Flags() { return flags_; }
  // Looks up a flag of this command, then the global flags.
  Flag* LookupFlag(std::string_view name);
  base::Status MarkFlagRequired(const std::string& name);

  std::string UsageString();  // the usage text shown after flag errors
  std::string HelpString();   // description, then the usage text

  // Runs the command line on this (root) command: finds the subcommand, parses flags, answers
  // help and version on `out`, runs initializers, checks required flags and calls the action.
  // Errors of the framework are printed on `err` ("Error: ..." and what follows) and returned.
  base::Status Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

 private:
  std::vector<Command*> children_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  std::vector<std::string> required_;
  bool versionFlagAdded_ = false;
  bool helpFlagAdded_ = false;
  friend class Executor;
};

}  // namespace cli
