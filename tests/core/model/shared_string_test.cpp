#include "model/shared_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marlven {
namespace {

TEST(SharedString, CopiesShareOneBlockAndReadTheSameText) {
  for (const std::string& text :
       std::vector<std::string>{"", "F", "ABCDEF+TimesNewRomanPS-BoldItalicMT", std::string("a\0b", 3)}) {
    SCOPED_TRACE(text);
    const SharedString s(text);
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.str(), text);
    EXPECT_EQ(s.size(), text.size());
    EXPECT_EQ(s.empty(), text.empty());
    EXPECT_EQ(s.c_str()[text.size()], '\0');
    EXPECT_EQ(s, std::string_view(text));

    SharedString copy = s;
    EXPECT_TRUE(copy.same_block(s));
    SharedString moved = std::move(copy);
    EXPECT_TRUE(moved.same_block(s));
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    SharedString assigned(std::string_view("other"));
    assigned = moved;
    EXPECT_TRUE(assigned.same_block(s));
    const SharedString& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned, s);
  }
}

TEST(SharedString, EqualityComparesTextAcrossBlocks) {
  const SharedString a(std::string_view("Helv"));
  const SharedString b(std::string_view("Helv"));
  EXPECT_FALSE(a.same_block(b));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, SharedString(std::string_view("Helv2")));
  EXPECT_EQ(SharedString(), SharedString(std::string_view("")));
  EXPECT_EQ(a, "Helv");
  EXPECT_NE(a, "Hel");
}

// Copies made and dropped on several threads at once leave the block
// alive while any remains (run under the sanitizers, a miscounted
// reference shows as a use after free or a leak).
TEST(SharedString, CountsReferencesAcrossThreads) {
  SharedString name(std::string_view("SharedAcrossWorkers"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&name] {
      for (int i = 0; i < 20000; ++i) {
        SharedString copy = name;
        EXPECT_EQ(copy.size(), 19u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(name, "SharedAcrossWorkers");
}

}  // namespace
}  // namespace marlven
