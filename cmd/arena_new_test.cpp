#include "cmd/arena_new.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace zeb::cmd {
namespace {

// Blocks from the arena and from malloc alike are aligned for any type, writable over their whole
// size, and never overlap; running out of arena falls back to malloc.
TEST(ArenaNewTest, BlocksAreAlignedDistinctAndOutliveTheArena) {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<size_t> sizes;
  bool saw_arena = false;
  for (size_t i = 0; blocks.empty() || InArena(blocks.back().get()) || i < 4096; ++i) {
    const size_t size = 1 + (i * 7) % 100;
    blocks.push_back(std::make_unique<char[]>(size));
    sizes.push_back(size);
    saw_arena = saw_arena || InArena(blocks.back().get());
    ASSERT_LT(i, kArenaSize) << "the arena never ran out";
  }
  EXPECT_TRUE(saw_arena);
  EXPECT_FALSE(InArena(blocks.back().get()));
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i].get()) % alignof(std::max_align_t), 0u);
    std::memset(blocks[i].get(), static_cast<int>(i & 0xff), sizes[i]);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t j = 0; j < sizes[i]; ++j) {
      ASSERT_EQ(blocks[i][j], static_cast<char>(i & 0xff)) << "block " << i << " was overwritten";
    }
  }
  // A block larger than the arena comes from malloc.
  auto big = std::make_unique<char[]>(kArenaSize + 1);
  EXPECT_FALSE(InArena(big.get()));
}

// Every allocation, of zero bytes too, is a distinct block that delete accepts, also once the
// arena is exactly full; a size that cannot be served throws instead of wrapping around.
TEST(ArenaNewTest, ZeroSizeBlocksAreDistinctAndHugeSizesThrow) {
  void* empty = ::operator new(0);
  void* next = ::operator new(1);
  EXPECT_NE(empty, next);
  ::operator delete(empty);
  ::operator delete(next);

  // Blocks of the alignment's size fill the arena to its last byte before one comes from malloc.
  std::vector<void*> filler;
  do {
    filler.push_back(::operator new(alignof(std::max_align_t)));
  } while (InArena(filler.back()));
  void* first = ::operator new(0);
  void* second = ::operator new(0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(InArena(first));
  ::operator delete(first);
  ::operator delete(second);
  for (void* p : filler) ::operator delete(p);

  volatile size_t huge = SIZE_MAX;
  EXPECT_THROW(::operator delete(::operator new(huge)), std::bad_alloc);
}

// Threads allocating at once never receive the same block (the logger's flush task and libcurl's
// callbacks may allocate beside the main thread).
TEST(ArenaNewTest, ThreadsGetDistinctBlocks) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(new int(t * kEach + i));
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(*got[t][i], t * kEach + i);
      delete got[t][i];
    }
  }
}

}  // namespace
}  // namespace zeb::cmd
