// Table input from a recorded page: the characters and ruling edges that
// the table collector recorded into the worker's page arena, moved into
// top-down page space with the media box (geometry.hpp) and cut to the
// caller's page box when that differs from the media box.
//
// Nothing here fails: objects outside the page box, and those whose
// clipped box is a point or NaN, are dropped silently. The characters keep
// their interned-text keys, so the arena must not be reset before the
// caller is done with them.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "arena/page_arena.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

// The characters and edges of a page, each in visiting order: content
// order, a figure's items in place of the figure, depth first.
struct TableObjects {
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
};

// The character in top-down space, its box cut to `crop` when given (none
// when nothing of it is left); size, text key and upright flag unchanged.
std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop);

// Appends the objects of `item` (and of every item nested in it when it is
// a figure) to the two lists. Nesting is walked with an explicit stack, so
// any depth the recording holds costs no call stack.
void visit_item(const ArenaItem& item, const PageGeometry& geom, const std::optional<BBox>& crop,
                std::vector<CharObj>& chars, std::vector<EdgeObj>& edges);

// Every item of the page through visit_item. The crop box is the page box
// unless it equals the media box within 1e-6 in every component, in which
// case nothing is clipped.
TableObjects collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom);

}  // namespace marlven::table
