// Reads the input as the binary form of a packaged CMap data file, both as
// a code-to-CID CMap and as each writing mode of a CID-to-text table, taking
// the record of its JSON source from the input itself (so that the checks
// past the header are reached). Whatever is accepted holds only codes of 1
// to 4 bytes and valid UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "font/cmap_binary.hpp"
#include "model/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marlven;
  const std::span<const std::uint8_t> bytes(data, size);
  CMapBinarySource source;
  if (size >= 32) {
    source.size = cmap_binary::load_u64(data + 16);
    std::memcpy(source.tail, data + 24, sizeof(source.tail));
  }
  if (auto cmap = parse_cmap_binary(bytes, source, "Fuzz-V")) {
    for (const auto& [code, cid] : cmap->explicit_mappings()) {
      if (code.empty() || code.size() > 4) __builtin_trap();
      (void)cid;
    }
  }
  for (bool vertical : {false, true}) {
    const auto table = read_unicode_binary(bytes, source, vertical);
    if (!table) continue;
    if (table->offsets.size() != table->cids.size() + 1) __builtin_trap();
    for (std::size_t i = 0; i < table->cids.size(); ++i) {
      if ((i > 0 && table->cids[i] <= table->cids[i - 1]) || !is_valid_utf8(*table->find(table->cids[i])))
        __builtin_trap();
    }
  }
  return 0;
}
