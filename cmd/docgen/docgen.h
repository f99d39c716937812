// Manual pages and shell completion written from the command tree, so that they say what --help
// says: commands, flags, their types, defaults and help texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cli/command.h"

namespace zeb::cmd::docgen {

// The environment variable read for a flag, empty when there is none.
using EnvLookup = std::function<std::string(std::string_view flag)>;

// What the command tree does not hold: the prose of a page, as roff paragraphs.
struct PageProse {
  std::string description;  // after the command's own description
  std::string environment;  // variables that belong to no flag
  std::string files;
  std::string examples;
};

// The footer of every page.
struct PageInfo {
  std::string version;
  std::string date;  // YYYY-MM-DD
};

// Plain text for roff: backslashes and minus signs escaped, and a line that would start with a
// control character ('.' or '\'') made ordinary.
std::string RoffEscape(std::string_view text);

// A command's description as roff. Blocks are separated by blank lines. In a block, a line that
// starts with white space begins an item and a line that does not continues the item before
// it; an item like "1.  text" becomes a numbered paragraph, any other indented item a line kept
// as it is, and a block of one item a plain paragraph.
std::string RoffDescription(std::string_view text);

// The page of a command: its path joined with '-' ("zeb-iam-authenticator-token").
std::string PageName(const platform::cli::Command& cmd);

// The commands that get a page: the root and every command below it but the help command.
std::vector<platform::cli::Command*> PageCommands(platform::cli::Command& root);

// The manual page (section 1) of `cmd`.
std::string ManPage(platform::cli::Command& cmd, const PageInfo& info, const PageProse& prose,
                    const EnvLookup& env);

// Flags whose value is a file or a directory, completed with names from the file system, and
// flags that take one of a few words, completed with those.
struct PathFlags {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, std::vector<std::string>>> choices;
};

// The completion scripts for bash and zsh.
std::string BashCompletion(platform::cli::Command& root, const PathFlags& paths);
std::string ZshCompletion(platform::cli::Command& root, const PathFlags& paths);

}  // namespace zeb::cmd::docgen
