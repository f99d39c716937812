// The running program's file and handing the process over to another program. POSIX only: the
// Windows build is one program, which never hands over.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace zeb::platform::os {

// The absolute path of the file the process runs, as the kernel knows it (/proc/self/exe), every
// link resolved: neither PATH nor the environment nor the argument vector decide it.
platform::base::Result<std::string> RunningProgramPath();

// Closes again each standard stream that PrepareStandardStreams found closed and filled.
void RestoreStandardStreams();

// Replaces the process with the program at `path` (execv(3): no new process, the same
// environment, the standard streams as this process was given them), given `argv` as its
// argument vector, program name first. Returns only when the program cannot be started, with the
// reason.
platform::base::Error ReplaceProcess(const std::string& path, const std::vector<std::string>& argv);

}  // namespace zeb::platform::os
