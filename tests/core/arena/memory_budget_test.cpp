#include "arena/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "arena/page_arena.hpp"

using namespace marlven;

namespace {

// Over budget a new page waits only while another page runs.
TEST(MemoryBudget, WaitsOnlyOverBudgetWithAnotherPageRunning) {
  MemoryBudget b(100);
  EXPECT_FALSE(b.would_wait());
  b.begin_page();
  b.charge(150);  // a running page may grow past the budget
  EXPECT_EQ(b.charged(), 150u);
  EXPECT_TRUE(b.would_wait());
  b.end_page();
  // Nothing runs: the next page starts although the budget is spent.
  EXPECT_FALSE(b.would_wait());
  b.begin_page();
  EXPECT_EQ(b.running(), 1u);
  EXPECT_TRUE(b.would_wait());
  b.release(60);
  EXPECT_FALSE(b.would_wait());  // 90 of 100
  b.release(1000);               // never below zero
  EXPECT_EQ(b.charged(), 0u);
  b.end_page();
  b.end_page();  // an extra end is harmless
  EXPECT_EQ(b.running(), 0u);
}

// A worker blocked before its page goes on when the running page ends, and
// another when bytes are released; a budget of 0 still lets pages through
// one at a time.
TEST(MemoryBudget, BlockedWorkerGoesOnWhenThePageEndsOrBytesAreFreed) {
  for (const bool by_release : {false, true}) {
    SCOPED_TRACE(by_release ? "release" : "end of page");
    MemoryBudget b(by_release ? 100 : 0);
    b.begin_page();
    b.charge(200);
    ASSERT_TRUE(b.would_wait());
    std::atomic<bool> started{false};
    std::thread waiter([&] {
      const PageAdmission admitted(b);
      started = true;
    });
    if (by_release) {
      b.release(200);
    } else {
      b.end_page();
    }
    waiter.join();
    EXPECT_TRUE(started.load());
    if (by_release) b.end_page();
    EXPECT_EQ(b.running(), 0u);
  }
}

// A page arena charges its call's budget with what it holds and what is
// laid out from it, says when its page passes the per-page bound, and gives
// everything back on reset and at its end.
TEST(MemoryBudget, PageArenaChargesAndReleases) {
  MemoryBudget b(std::size_t{1} << 40);
  {
    const ScopedMemoryBudget scope(&b);
    PageArena arena;  // picks up the thread's budget
    EXPECT_EQ(arena.budget(), &b);
    for (int i = 0; i < 20000; ++i) arena.intern("glyph-" + std::to_string(i));
    EXPECT_TRUE(arena.sync_bytes());
    EXPECT_GE(arena.page_bytes(), arena.arena_bytes());
    EXPECT_GT(arena.page_bytes(), std::size_t{20000} * 6);
    EXPECT_EQ(b.charged(), arena.page_bytes());
    EXPECT_FALSE(arena.sync_bytes(arena.page_bytes() - 1));
    EXPECT_TRUE(arena.charge_layout(1000, arena.page_bytes() + 1000));
    EXPECT_FALSE(arena.charge_layout(1, arena.page_bytes()));
    EXPECT_EQ(arena.layout_bytes(), 1001u);
    EXPECT_EQ(b.charged(), arena.page_bytes());
    arena.reset();
    EXPECT_EQ(arena.page_bytes(), 0u);
    EXPECT_EQ(b.charged(), 0u);
    arena.intern("x");
    arena.sync_bytes();
    EXPECT_GT(b.charged(), 0u);  // the kept chunk counts again once used
  }
  EXPECT_EQ(b.charged(), 0u);  // released when the arena ends
  EXPECT_EQ(current_memory_budget(), nullptr);
  PageArena outside;
  EXPECT_EQ(outside.budget(), nullptr);
}

}  // namespace
