// RFC 3454 character tables as sorted, disjoint code point ranges
// (generated into saslprep_tables.cpp).
#pragma once

#include <algorithm>
#include <span>

namespace marlven::stringprep_tables {

// Both ends belong to the range; a single code point has lo equal to hi.
struct CodeRange {
  char32_t lo;
  char32_t hi;
};

extern const std::span<const CodeRange> kTableA1;
extern const std::span<const CodeRange> kTableB1;
extern const std::span<const CodeRange> kTableC12;
extern const std::span<const CodeRange> kTableC21;
extern const std::span<const CodeRange> kTableC22;
extern const std::span<const CodeRange> kTableC3;
extern const std::span<const CodeRange> kTableC4;
extern const std::span<const CodeRange> kTableC5;
extern const std::span<const CodeRange> kTableC6;
extern const std::span<const CodeRange> kTableC7;
extern const std::span<const CodeRange> kTableC8;
extern const std::span<const CodeRange> kTableC9;
extern const std::span<const CodeRange> kTableD1;
extern const std::span<const CodeRange> kTableD2;

// Binary search that depends on the tables being sorted and disjoint. upper_bound finds the first
// range starting after `c`, so only the one before it can hold `c`. With 10-20 and 30-40, 25 lands
// on the second range and fails against the first one's hi of 20. An empty table gives false.
inline bool in_table(std::span<const CodeRange> table, char32_t c) noexcept {
  auto it = std::upper_bound(table.begin(), table.end(), c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != table.begin() && c <= std::prev(it)->hi;
}

}  // namespace marlven::stringprep_tables
