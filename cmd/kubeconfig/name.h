// What lists `generate-kubeconfig` among the commands: the same in the complete program, which
// defines the command, and in the program kubectl runs, which hands it over (cmd/hand_over.h).
#pragma once

namespace zeb::cmd::kubeconfig {

inline constexpr char kUse[] = "generate-kubeconfig";
inline constexpr char kShortDesc[] =
    "Generate or modify kubeconfig files based on user configuration";

}  // namespace zeb::cmd::kubeconfig
