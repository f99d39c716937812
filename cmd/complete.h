// The commands of the complete program, each the command itself; the program kubectl runs
// defines them otherwise (cmd/hand_over.h) and must not include this.
#pragma once

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/logout/logout.h"
#include "cmd/root.h"
#include "cmd/token/token.h"

namespace zeb::cmd {

inline constexpr Commands kCompleteCommands{token::Define, kubeconfig::Define, logout::Define};

}  // namespace zeb::cmd
