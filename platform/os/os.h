// The operating system as the rest of the program sees it: environment, home directory, the
// process and its start, files. Each call has a twin per system (os_posix.cpp, os_windows.cpp);
// text is UTF-8 on both.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Where a component reads the environment from: GetEnv in the program, a table in tests.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The current user's home directory. POSIX: the user database entry of the process's effective
// user ID, else HOME provided that HOME and USER are both non-empty. Windows: the profile folder.
platform::base::Result<std::string> HomeDir();
using HomeDirFunc = std::function<platform::base::Result<std::string>()>;

// What separates the paths of a list variable (KUBECONFIG): ':' on POSIX, ';' on Windows.
char PathListSeparator();
// The folder that holds ".kube/config" when neither a flag nor KUBECONFIG names one, as kubectl
// finds it: HOME on POSIX; on Windows KubeHomeOnWindows.
std::string KubeHome(const EnvLookup& env, const FileSystem& fs);
// kubectl's rule on Windows: the first of %HOME%, %HOMEDRIVE%%HOMEPATH%, %USERPROFILE% that
// holds .kube\config; else the first of %HOME%, %USERPROFILE%, %HOMEDRIVE%%HOMEPATH% that is a
// directory the owner may write, else the first of those that exists, else the first set.
// Written without system calls of its own, so that it is tested on every system.
std::string KubeHomeOnWindows(const EnvLookup& env, const FileSystem& fs);

// This host's name; empty when the system gives none.
std::string HostName();
int64_t ProcessId();
// Whether a process of this ID exists (one that may not be signalled counts).
bool ProcessExists(int64_t pid);
// What tells the process that started this one from any other process, also one that later
// gets the same ID: its ID and its start time. Empty when the system does not say.
std::string ParentProcess();
// Where files of no particular place go (log files): /tmp on POSIX, the user's temporary folder
// on Windows.
std::string DefaultTempDir();
// The program's file name without its directory.
std::string ProgramName();
// Now, in local time, with the microseconds.
void LocalNow(std::tm* local, int* microseconds);

// The start of the program: opens a null device on each standard stream that the process was
// started without (so that no file opened later takes its place and receives what is meant for
// it), and makes standard output binary (no line ending is changed). Returns whether standard
// output was missing.
bool PrepareStandardStreams();
// Whether standard input is a terminal (a console on Windows).
bool StandardInputIsTerminal();
// The program's arguments as UTF-8, as views that stay valid until the process ends (of `argv`
// itself where it is UTF-8 already).
std::vector<std::string_view> Arguments(int argc, char** argv);
// Ends the process at once, without exit handlers; what a library loaded at run time left in the
// C library's stream buffers is written first.
[[noreturn]] void ExitNow(int status);

}  // namespace zeb::platform::os
