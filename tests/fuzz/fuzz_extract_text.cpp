// The whole road from bytes to text on one worker: open the input as a PDF,
// select its first pages, interpret, lay out and write them as batch text
// does.
#include <cstddef>
#include <cstdint>

#include "api/high_level.hpp"
#include "document/document.hpp"

using namespace marlven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = PDFDocument::new_with_cache(ByteView(data, size), "", 64);
  if (!doc) return 0;
  ExtractOptions options;
  options.maxpages = 4;  // a few pages keep every input fast under the sanitizers
  // Predefined CMaps and collection text come from the generated data.
  static const CMapSearchPtr cmaps = std::make_shared<const CMapSearch>(CMapSearch{{MARLVEN_CMAP_DATA_DIR}});
  options.cmaps = cmaps;
  (void)extract_text_with_threads(**doc, std::move(options), 1);
  return 0;
}
