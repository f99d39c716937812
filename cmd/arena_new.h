// The executable's allocation functions: the first allocations of a run come from a fixed arena.
#pragma once

#include <cstddef>

namespace zeb::cmd {

// The arena's size; what does not fit goes to malloc.
inline constexpr size_t kArenaSize = 64 * 1024;

// True when `p` points into the arena.
bool InArena(const void* p);

}  // namespace zeb::cmd
