/*
 * Checks how PDFResourceManager hands out font ids: they count up from 1, and an object number
 * keeps its first id only while caching is on.
 */
#include "interp/resource_manager.hpp"

#include <gtest/gtest.h>

namespace marlven {
namespace {

TEST(ResourceManager, CachingRemembersIdsPerObjectNumber) {
  auto rm = PDFResourceManager::with_caching(true);
  EXPECT_TRUE(rm.caching);
  EXPECT_EQ(rm.get_font(7), 1u);
  EXPECT_EQ(rm.get_font(9), 2u);
  EXPECT_EQ(rm.get_font(7), 1u);
  // Without a number there is nothing to remember: always a new id.
  EXPECT_EQ(rm.get_font(std::nullopt), 3u);
  EXPECT_EQ(rm.get_font(std::nullopt), 4u);
  EXPECT_EQ(rm.get_font(9), 2u);
  // Zero is remembered like other numbers, unlike nullopt: it takes 5, as 1 to 4 are used.
  EXPECT_EQ(rm.get_font(0), 5u);
  EXPECT_EQ(rm.get_font(0), 5u);
}

TEST(ResourceManager, WithoutCachingEveryCallIsANewId) {
  auto rm = PDFResourceManager::with_caching(false);
  EXPECT_FALSE(rm.caching);
  EXPECT_EQ(rm.get_font(7), 1u);
  EXPECT_EQ(rm.get_font(7), 2u);
  EXPECT_EQ(rm.get_font(std::nullopt), 3u);
}

}  // namespace
}  // namespace marlven
