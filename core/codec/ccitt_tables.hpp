// Code trees of the CCITT decoder, built once per process.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace marlven::ccitt {

enum class ModeKind : std::uint8_t { Vertical, Horizontal, Pass, Uncompressed, Extension, Eofb };

struct Leaf {
  enum class Kind : std::uint8_t { Run, Mode, Uncompressed } kind = Kind::Run;
  std::int32_t run = 0;                // Run: the run length
  ModeKind mode = ModeKind::Vertical;  // Mode
  std::int32_t arg = 0;                // Vertical: dx; Extension: its number
  std::string_view text;               // Uncompressed: "1", "T00", ...
};

// A binary tree in one array. Child slots hold a node index (>= 0), kEmpty,
// or a leaf as -(leaf index) - 2.
struct Tree {
  static constexpr std::int32_t kEmpty = -1;
  struct Node {
    std::int32_t child[2] = {kEmpty, kEmpty};
  };
  std::vector<Node> nodes{Node{}};
  std::vector<Leaf> leaves;

  static bool is_leaf(std::int32_t slot) noexcept { return slot <= -2; }
  const Leaf& leaf(std::int32_t slot) const noexcept { return leaves[static_cast<std::size_t>(-slot - 2)]; }
  // Adds `code` ('1' picks the second child, anything else the first).
  void add(std::string_view code, const Leaf& value);
};

const Tree& mode_tree();
const Tree& white_tree();
const Tree& black_tree();
const Tree& uncompressed_tree();

}  // namespace marlven::ccitt
