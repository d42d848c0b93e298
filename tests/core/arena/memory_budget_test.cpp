#include "arena/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "arena/page_arena.hpp"
#include "support/eventually.hpp"

using namespace marlven;
using marlven::testing::eventually;

namespace {

// Over budget, a charge waits only on the thread of a running page that is
// not the oldest: the oldest page, a page older than every running one, and
// a thread running no page of the budget go on at once.
TEST(MemoryBudget, OnlyAChargeOfAPageBehindAnOlderOneWaits) {
  MemoryBudget b(100);
  std::atomic<bool> younger_done{false};
  {
    const PageAdmission oldest(b, 5);
    EXPECT_TRUE(b.charge(150));  // the oldest page grows past the budget
    EXPECT_EQ(b.charged(), 150u);
    EXPECT_TRUE(b.charge(0));
    std::thread younger([&] {
      const PageAdmission page(b, 7);
      EXPECT_TRUE(b.charge(10));
      younger_done = true;
    });
    ASSERT_TRUE(eventually([&] { return b.waiting() == 1; }));
    EXPECT_EQ(b.running(), 2u);
    // A page at a lower position than every running page is the oldest
    // now; a charge from outside any page never waits.
    std::thread([&] {
      const PageAdmission page(b, 3);
      EXPECT_TRUE(b.charge(10));
    }).join();
    std::thread([&] { EXPECT_TRUE(b.charge(10)); }).join();
    EXPECT_FALSE(younger_done.load());
    EXPECT_EQ(b.charged(), 180u);
    EXPECT_EQ(b.peak(), 180u);
    b.release(90);  // 90 of 100: the call has room again
    younger.join();
    EXPECT_TRUE(younger_done.load());
  }
  EXPECT_EQ(b.running(), 0u);
  EXPECT_EQ(b.waiting(), 0u);
  b.release(1000);  // never below zero
  EXPECT_EQ(b.charged(), 0u);
  EXPECT_EQ(b.peak(), 180u);
  b.end_page(3);  // ending a page that does not run is harmless
  EXPECT_EQ(b.running(), 0u);
}

// A page waiting in its charge goes on when the older page ends, when
// bytes are released, or when the budget is cancelled (its charge then
// answers false, as every later one); a budget of 0 still lets the oldest
// page through.
TEST(MemoryBudget, WaitingPageGoesOnWhenTheOlderEndsBytesAreFreedOrTheCallIsCancelled) {
  enum class Wake { kOlderEnds, kRelease, kCancel };
  for (const Wake wake : {Wake::kOlderEnds, Wake::kRelease, Wake::kCancel}) {
    SCOPED_TRACE(static_cast<int>(wake));
    MemoryBudget b(wake == Wake::kRelease ? 100 : 0);
    std::optional<PageAdmission> older(std::in_place, b, 0);
    EXPECT_TRUE(b.charge(200));
    std::atomic<int> answer{-1};
    std::thread waiter([&] {
      const PageAdmission page(b, 1);
      answer = b.charge(1) ? 1 : 0;
    });
    ASSERT_TRUE(eventually([&] { return b.waiting() == 1; }));
    switch (wake) {
      case Wake::kOlderEnds:
        older.reset();
        break;
      case Wake::kRelease:
        b.release(200);
        break;
      case Wake::kCancel:
        b.cancel();
        break;
    }
    waiter.join();
    EXPECT_EQ(answer.load(), wake == Wake::kCancel ? 0 : 1);
    EXPECT_EQ(b.charge(0), wake != Wake::kCancel);
    older.reset();
    EXPECT_EQ(b.running(), 0u);
    EXPECT_EQ(b.waiting(), 0u);
  }
}

// A page arena charges its call's budget with what it holds and what is
// laid out from it, says when its page passes the per-page bound, and gives
// everything back on reset and at its end.
TEST(MemoryBudget, PageArenaChargesAndReleases) {
  const auto shared = std::make_shared<MemoryBudget>(std::size_t{1} << 40);
  MemoryBudget& b = *shared;
  {
    const ScopedMemoryBudget scope(shared);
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

  // Once the call is cancelled the page stops growing: both charges say so.
  const auto cancelled_budget = std::make_shared<MemoryBudget>();
  MemoryBudget& cancelled = *cancelled_budget;
  cancelled.cancel();
  PageArena stopped(cancelled_budget);
  stopped.intern("x");
  EXPECT_FALSE(stopped.sync_bytes());
  EXPECT_FALSE(stopped.charge_layout(kBudgetChargeStep));
  EXPECT_EQ(cancelled.charged(), stopped.page_bytes());
}

// What counts bytes into a budget keeps it alive: metered contents, a
// hold and an arena each outlive the call's own share of the budget, give
// their bytes back to it when they end, and the budget goes with the last.
TEST(MemoryBudget, WhatItCountsKeepsTheBudgetAlive) {
  auto call = std::make_shared<MemoryBudget>(std::size_t{1} << 40);
  const std::weak_ptr<MemoryBudget> alive = call;
  std::shared_ptr<const Bytes> contents;
  std::optional<MeteredHold> hold;
  std::optional<PageArena> arena;
  {
    const ScopedMemoryBudget scope(call);
    ASSERT_TRUE(current_memory_meter()->take(100));
    Bytes bytes;
    bytes.reserve(100);
    contents = metered_bytes(std::move(bytes), current_memory_meter());
    ASSERT_TRUE(call->take(7));
    hold.emplace(current_memory_meter(), 7);
    arena.emplace();
    arena->intern("x");
    ASSERT_TRUE(arena->sync_bytes());
  }
  const MemoryBudget& b = *call;
  EXPECT_EQ(b.charged(), 107 + arena->page_bytes());
  call.reset();  // the call is over; its pages' leftovers are not
  arena.reset();
  hold.reset();
  ASSERT_FALSE(alive.expired());
  EXPECT_EQ(b.charged(), 100u);
  contents.reset();
  EXPECT_TRUE(alive.expired());
}

}  // namespace
