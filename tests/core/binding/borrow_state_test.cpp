// The shared/exclusive borrow flag of the Python binding layer: which
// requests conflict, the message each conflict raises, and that no
// interleaving of threads ever lets an exclusive borrow meet another borrow.
#include "python/borrow_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

namespace marlven::py {
namespace {

using Conflict = BorrowState::Conflict;

// What a request meets when the flag is already held in a given way.
struct Case {
  const char* name;
  int shared_held;      // shared borrows held before the request
  bool exclusive_held;  // an exclusive borrow held before the request
  bool ask_exclusive;
  Conflict expected;
};

class BorrowRules : public ::testing::TestWithParam<Case> {};

TEST_P(BorrowRules, RequestMeetsHeldBorrows) {
  const Case& c = GetParam();
  BorrowState state;
  for (int i = 0; i < c.shared_held; ++i) {
    ASSERT_EQ(state.try_shared(), Conflict::None);
  }
  if (c.exclusive_held) {
    ASSERT_EQ(state.try_exclusive(), Conflict::None);
  }
  const Conflict got = c.ask_exclusive ? state.try_exclusive() : state.try_shared();
  EXPECT_EQ(got, c.expected);

  // Releasing what was granted frees the flag completely.
  if (got == Conflict::None) {
    if (c.ask_exclusive) {
      state.release_exclusive();
    } else {
      state.release_shared();
    }
  }
  for (int i = 0; i < c.shared_held; ++i) state.release_shared();
  if (c.exclusive_held) state.release_exclusive();
  EXPECT_FALSE(state.busy());
  EXPECT_EQ(state.try_exclusive(), Conflict::None);
}

INSTANTIATE_TEST_SUITE_P(Table, BorrowRules,
                         ::testing::Values(Case{"shared_on_free", 0, false, false, Conflict::None},
                                           Case{"exclusive_on_free", 0, false, true, Conflict::None},
                                           Case{"shared_beside_shared", 3, false, false, Conflict::None},
                                           Case{"exclusive_while_shared", 1, false, true, Conflict::Borrowed},
                                           Case{"exclusive_while_exclusive", 0, true, true, Conflict::Borrowed},
                                           Case{"shared_while_exclusive", 0, true, false, Conflict::MutablyBorrowed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BorrowState, ConflictsRaiseTheBindingLayersMessages) {
  EXPECT_EQ(std::string_view(BorrowState::message(Conflict::Borrowed)), "Already borrowed");
  EXPECT_EQ(std::string_view(BorrowState::message(Conflict::MutablyBorrowed)), "Already mutably borrowed");
}

TEST(BorrowState, ExclusiveNeverOverlapsAnyOtherBorrowAcrossThreads) {
  BorrowState state;
  std::atomic<int> readers{0}, writers{0}, violations{0}, granted_shared{0}, granted_exclusive{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if ((i + t) % 3 == 0) {
          if (state.try_exclusive() != Conflict::None) continue;
          if (writers.fetch_add(1) != 0 || readers.load() != 0) violations.fetch_add(1);
          granted_exclusive.fetch_add(1);
          writers.fetch_sub(1);
          state.release_exclusive();
        } else {
          if (state.try_shared() != Conflict::None) continue;
          readers.fetch_add(1);
          if (writers.load() != 0) violations.fetch_add(1);
          granted_shared.fetch_add(1);
          readers.fetch_sub(1);
          state.release_shared();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(granted_shared.load(), 0);
  EXPECT_GT(granted_exclusive.load(), 0);
  EXPECT_FALSE(state.busy());
}

}  // namespace
}  // namespace marlven::py
