// The page interpreter over a small document whose page content is the
// input. The page's resources hold fonts, a form, an image, property lists
// (one reaching itself through references), a form that draws itself
// under several names and ExtGStates that set a font (one missing, one
// malformed), so that every handler and every guard is reachable.
// Each input runs through the page aggregator and the edge probe; the page
// must complete with its figures paired.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "arena/page_arena.hpp"
#include "device/edge_probe.hpp"
#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "fuzz_document.hpp"
#include "interp/interpreter.hpp"

namespace {

using namespace marlven;

using fuzz::stream;

std::string build_pdf() {
  const std::string objs[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
      "/Font << /F1 5 0 R /F2 6 0 R >> "
      "/XObject << /Fm1 7 0 R /Im1 8 0 R /S1 9 0 R /S2 9 0 R /S3 9 0 R >> "
      "/Properties << /P1 10 0 R /P2 << /MCID 2 >> >> "
      "/ExtGState << /G1 << /Font [5 0 R 9] >> /G2 << /Font [99 0 R 9] >> /G3 << /Font 12 0 R >> >> >> >>",
      stream("", "BT /F1 12 Tf (x) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
      stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 5 5]",
             "0 0 m 5 5 l S BT /F1 5 Tf (form) Tj ET /Im1 Do"),
      stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abcd"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "/S1 Do /S2 Do /S3 Do /Fm1 Do"),
      "<< /MCID 7 /Self 10 0 R /A [12 0 R 12 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /W [0 [500]] >>",
      "[10 0 R 12 0 R 1 2.5 (s) /n]",
  };
  return fuzz::pdf_of_objects(objs);
}

const fuzz::PageFixture& fixture() {
  static const std::string text = build_pdf();
  static const fuzz::PageFixture f = fuzz::open_first_page(text);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const fuzz::PageFixture& f = fixture();
  PDFPage page = f.page;
  page.contents = {Bytes(data, data + size)};
  PageArena arena;
  {
    PDFResourceManager rsrcmgr;
    PDFPageAggregator device(std::nullopt, 1, arena);
    PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, device);
    interp.process_page(page, f.doc.get());
    (void)device.get_result();  // the page completed
    // Work stays linear in the input plus the fixed budgets.
    if (interp.stats().content_bytes > kMaxPageContentBytes + kFormRunMinCharge + size + 4096) std::abort();
  }
  {
    PDFResourceManager rsrcmgr;
    PDFEdgeProbe probe;
    PDFPageInterpreter<PDFEdgeProbe> interp(rsrcmgr, probe);
    interp.process_page(page, f.doc.get());
  }
  return 0;
}
