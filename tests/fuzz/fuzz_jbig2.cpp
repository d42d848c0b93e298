// JBIG2 segments: reads the input as embedded segments, writes them as a
// file (first byte: bit 0 sets fix_last_page) and reads the file back,
// which must give the same segments followed by the closing ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/jbig2.hpp"

namespace {

bool same(const marlven::Jbig2Segment& a, const marlven::Jbig2Segment& b) {
  return a.number == b.number && a.flags.seg_type == b.flags.seg_type && a.flags.deferred == b.flags.deferred &&
         a.retention_flags.ref_count == b.retention_flags.ref_count &&
         a.retention_flags.ref_segments == b.retention_flags.ref_segments && a.page_assoc == b.page_assoc &&
         a.data_length == b.data_length && a.raw_data == b.raw_data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool fix = (data[0] & 1) != 0;
  marlven::Jbig2StreamReader reader(marlven::ByteView(data + 1, size - 1));
  auto segs = reader.get_segments();
  if (!segs) std::abort();  // reading memory never fails
  marlven::Bytes file;
  marlven::Jbig2StreamWriter writer(file);
  auto written = writer.write_file(*segs, fix);
  if (!written || *written != file.size() || file.size() < 13) std::abort();
  marlven::Jbig2StreamReader again(marlven::ByteView(file).subspan(13));
  auto back = again.get_segments();
  if (!back || back->size() < segs->size() + 1 || back->size() > segs->size() + 2) std::abort();
  for (std::size_t i = 0; i < segs->size(); ++i)
    if (!same((*segs)[i], (*back)[i])) std::abort();
  if (back->back().flags.seg_type != marlven::kJbig2EndOfFile) std::abort();
  if (back->size() == segs->size() + 2 && (*back)[segs->size()].flags.seg_type != marlven::kJbig2EndOfPage) {
    std::abort();
  }
  return 0;
}
