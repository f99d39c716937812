// The `generate-kubeconfig` command and the exec entry that it writes.
#pragma once

#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace kubeconfigcmd {

cli::Command& KubeconfigCmd();

// Start-up registration of the command's flags.
void RegisterFlags();

}  // namespace kubeconfigcmd
