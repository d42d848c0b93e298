// Opens the input as a PDF, walks its pages both ways, reads labels and
// media boxes, and resolves and decodes every object.
#include <cstddef>
#include <cstdint>

#include "document/document.hpp"

using namespace marlven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = PDFDocument::new_with_cache(ByteView(data, size), "", 64);
  if (!doc) return 0;
  const PDFDocument& d = **doc;

  PageIterator it = PDFPage::create_pages(d);
  while (auto page = it.next()) {
    if (*page) (void)PDFPage::decode_contents((*page)->attrs, d).streams;
  }
  const std::size_t pages = d.page_index().len();
  for (std::size_t p = 0; p < pages; ++p) (void)d.get_page_cached(p);
  (void)d.page_mediaboxes();
  (void)d.page_label_list();
  (void)d.get_page_count();
  (void)d.recovery_notices();

  for (std::uint32_t id : d.get_objids()) {
    auto obj = d.getobj_shared(id);
    if (!obj) continue;
    if (const PDFStream* s = (*obj)->if_stream()) (void)d.decode_stream(*s);
    if (const PdfDict* dict = (*obj)->if_dict()) {
      if (const PDFObject* enc = dict->get("Encoding")) (void)d.get_or_build_font_encoding(id, *enc);
    }
  }
  return 0;
}
