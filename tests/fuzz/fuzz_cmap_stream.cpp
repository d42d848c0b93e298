// Reads an embedded encoding CMap and decodes the input through it: once
// as it stands, once with a small entry bound (whose count it checks), and
// once as a stream whose UseCMap names itself through a reference and
// whose every reference resolves to itself again, so chains and loops are
// walked with each input.
#include <cstddef>
#include <cstdint>

#include "font/cmap_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marlven;
  const ByteView bytes(data, size);
  CMapStreamContent content = read_cmap_stream(bytes);
  std::vector<std::uint32_t> out;
  content.cmap.decode_into(bytes, out);
  const CMapStreamContent small = read_cmap_stream(bytes, 8);
  if (small.entries > 8 || small.mappings > small.entries) __builtin_trap();

  PdfDict dict;
  dict.set("UseCMap", PDFObject(PDFObjRef{1, 0}));
  const PDFStream stream(dict, Bytes(bytes.begin(), bytes.end()));
  int resolved = 0;
  EmbeddedCMapSource source{held_stream_bytes, nullptr, nullptr};
  source.resolve = [&](const PDFObjRef& ref) -> std::optional<PDFStream> {
    ++resolved;
    PdfDict next;
    next.set("UseCMap", PDFObject(PDFObjRef{ref.objid + 1, 0}));
    return PDFStream(next, Bytes(bytes.begin(), bytes.end()));
  };
  const EmbeddedCMap looped = read_embedded_cmap(stream, 1, source);  // 1 uses 1: a loop
  if (resolved != 0) __builtin_trap();
  const EmbeddedCMap chained = read_embedded_cmap(stream, 0, source);  // 1, 2, 3, ...: a long chain
  if (resolved > static_cast<int>(kMaxUseCMapDepth)) __builtin_trap();
  for (const EmbeddedCMap* e : {&looped, &chained}) {
    if (!e->cmap) continue;
    out.clear();
    e->cmap->decode_into(bytes, out);
  }
  return 0;
}
