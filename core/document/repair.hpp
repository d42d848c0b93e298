// Box repair: puts the corners of every /MediaBox and /CropBox array of a
// whole PDF file in order, working on the raw bytes and keeping every byte
// offset of the file valid.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/bytes.hpp"

namespace marlven::repair {

// A copy of `data` with its MediaBox and CropBox arrays repaired.
Bytes repair_bytes(ByteView data);
// Repairs, in place, every array that follows `key`.
void fix_box(Bytes& data, std::string_view key);
// The content of a box array with its tokens reordered, or none when it
// is not four numbers.
std::optional<Bytes> reorder_box_content(ByteView content);
// (tokens, the white space before each token, the trailing white space).
std::tuple<std::vector<Bytes>, std::vector<Bytes>, Bytes> parse_tokens(ByteView content);

}  // namespace marlven::repair
