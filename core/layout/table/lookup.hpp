// The text look-up through which table extraction reads character texts.
//
// Characters of a recorded page carry 32-bit interned-string keys; their text
// lives in the worker's page arena. Table extraction holds the arena as a
// run-time interface object (a pointer to the arena plus the function that
// resolves a key), so one finder serves the page arena and its recording
// view alike without being a template over either.
//
// This is the seam to the page arena: an arena type connects by offering
// `std::string_view resolve(std::uint32_t key) const` (the text of a key
// interned on the same page since the arena's last reset, borrowed from the
// arena) and passing itself to `ArenaLookup::of`. The arena must not be reset
// while table extraction still holds keys of the page.
#pragma once

#include <cstdint>
#include <string_view>

namespace marlven::table {

class ArenaLookup {
 public:
  using ResolveFn = std::string_view (*)(const void* self, std::uint32_t key);

  ArenaLookup(const void* self, ResolveFn resolve) noexcept : self_(self), resolve_(resolve) {}

  // A look-up over any object with a const `resolve(key) -> string_view`;
  // the object must outlive the look-up.
  template <class Arena>
  static ArenaLookup of(const Arena& arena) noexcept {
    return ArenaLookup(&arena, [](const void* self, std::uint32_t key) -> std::string_view {
      return static_cast<const Arena*>(self)->resolve(key);
    });
  }

  // The text of `key`, borrowed from the arena.
  std::string_view resolve(std::uint32_t key) const { return resolve_(self_, key); }

 private:
  const void* self_;
  ResolveFn resolve_;
};

}  // namespace marlven::table
