// Path names with the rules that the token cache's directory names and kubeconfig paths keep:
// elements joined with "/", lexical clean-up as in Plan 9. Each system's twin does the lexical
// steps (on Windows std::filesystem's, which know drive letters, backslashes and server names), and
// these add what the steps leave: no final "/", and "." for an empty path and for the directory
// of a bare name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace zeb::platform::os {

// Collapses "//", "." and "x/.." elements and drops a final "/"; "" becomes ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; nothing to join gives "".
std::string JoinPath(std::initializer_list<std::string_view> elems);
// Everything but the last element, cleaned: "." for a bare name.
std::string Dir(std::string_view path);
// The last element, final slashes ignored: "." for "", "/" for the root.
std::string Base(std::string_view path);

// The file a path names once symbolic links in its last element are followed, so that replacing
// it keeps the links (a kubeconfig linked from elsewhere stays a link). A dangling link names its
// target. Like the kernel with fs.protected_symlinks, it refuses to follow a link that lies in a
// sticky directory that everyone may write (/tmp) unless this user or the directory's owner owns
// the link: another user may have planted it there to send what we write where they choose.
// On Windows a reparse point (symbolic link, junction) is such a link.
platform::base::Result<std::string> ResolveLinks(const std::string& path);
// The bytes that a file name cannot hold on this system: '/' and NUL on POSIX; on Windows also
// \ < > : " | ? * and the control characters.
std::string_view FileNameForbidden();
// Whether this system gives `name` a meaning of its own or changes it: on Windows the device
// names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension, in any case) and a name that
// ends in a dot or a blank, which Windows drops. Never on POSIX.
bool IsReservedFileName(std::string_view name);
// Whether this system takes two names that differ only in the case of their letters for one
// file: true on Windows, which folds case by a table of its own that reaches beyond ASCII; false
// on POSIX.
bool FileNamesIgnoreCase();

// The absolute path of an existing file, every link resolved.
platform::base::Result<std::string> RealPath(const std::string& path);

// The absolute path of the program that was started as `argv0`, found as execvp(3) finds it:
// `argv0` itself, made absolute from the working directory, when it holds a "/"; else the first
// executable regular file of that name in the directories of `search_path` (PATH; an empty
// element is the working directory). Links on the way are kept as named, so an installed link
// still names the program after an upgrade.
platform::base::Result<std::string> ProgramPath(const std::string& argv0,
                                                std::string_view search_path);

}  // namespace zeb::platform::os
