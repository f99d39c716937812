// What lists `logout` among the commands: the same in the complete program, which defines the
// command, and in the program kubectl runs, which hands it over (cmd/hand_over.h).
#pragma once

namespace zeb::cmd::logout {

inline constexpr char kUse[] = "logout";
inline constexpr char kShortDesc[] = "Remove the cached token and the stored secret of an identity";

}  // namespace zeb::cmd::logout
