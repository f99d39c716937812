// A cache hit is a short run that makes a few hundred small allocations, for which glibc's malloc
// and free are a noticeable part of its work. The replaceable global allocation functions
// serve them from a static arena by moving an offset; freeing arena memory does nothing (what it
// saves: doc/performance.md). Once the arena is used up everything goes to malloc and free, so a
// long run (a large kubeconfig) loses at most the arena's size. Not built with the sanitizers,
// which bring their own allocation functions.
#include "cmd/arena_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zeb::cmd {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
alignas(kAlign) char arena[kArenaSize];
std::atomic<size_t> arena_used{0};

void* Allocate(size_t n) {
  // A zero-size block still takes a slot of its own: each allocation returns a distinct pointer,
  // and one past the arena's end would be handed to free().
  if (n <= kArenaSize) {
    const size_t rounded = n == 0 ? kAlign : (n + kAlign - 1) & ~(kAlign - 1);
    if (arena_used.load(std::memory_order_relaxed) <= kArenaSize - rounded) {
      const size_t at = arena_used.fetch_add(rounded, std::memory_order_relaxed);
      if (at <= kArenaSize - rounded) return arena + at;
    }
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept {
  if (!InArena(p)) std::free(p);
}

}  // namespace

bool InArena(const void* p) {
  const char* c = static_cast<const char*>(p);
  return c >= arena && c < arena + kArenaSize;
}

}  // namespace zeb::cmd

void* operator new(size_t n) { return zeb::cmd::Allocate(n); }
void* operator new[](size_t n) { return zeb::cmd::Allocate(n); }
void operator delete(void* p) noexcept { zeb::cmd::Release(p); }
void operator delete[](void* p) noexcept { zeb::cmd::Release(p); }
void operator delete(void* p, size_t) noexcept { zeb::cmd::Release(p); }
void operator delete[](void* p, size_t) noexcept { zeb::cmd::Release(p); }
