// Image export of one stream built from the input, as for a page:
//   byte 0: bits (1, 2, 4, 8, 16, 0, 3, 24 by the low three bits)
//   byte 1: colour space (none, DeviceGray, DeviceRGB, DeviceCMYK, Indexed
//           over RGB, Separation, ICCBased, Lab, rgb, G, Pattern)
//   byte 2: two filters, four bits each (none, Fl, LZW, A85, AHx, RL, DCT,
//           JPX, JBIG2Decode, CCITTFaxDecode, an unknown name, fl, ahx)
//   byte 3: predictor (none, 2, 10..15, 5) and whether parameters are one
//           shared dictionary
//   byte 4: Columns (0, 1, 3, 8, 2^40, 2^31, -1, 100); byte 5 unused;
//   byte 6: Colors (1 to 4); byte 7: BitsPerComponent (as byte 0)
//   bytes 8-9, 10-11: width and height modulo 1024 (0xFFFF: absent)
//   the rest: the stream's data.
// Every file written is removed again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "image/export.hpp"

namespace {

using marlven::PDFObject;

std::optional<marlven::ImageWriter>& writer() {
  static auto* w = new std::optional<marlven::ImageWriter>();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (writer() == std::nullopt) {
    const auto dir = std::filesystem::temp_directory_path() / ("marlven-fuzz-export-" + std::to_string(::getpid()));
    auto w = marlven::ImageWriter::create(dir);
    if (!w) return 0;
    writer().emplace(std::move(*w));
  }
  marlven::fuzz::FuzzInput in{data, size};
  static constexpr std::int32_t kBits[] = {1, 2, 4, 8, 16, 0, 3, 24};
  const std::int32_t bits = kBits[in.byte() & 7];
  static const char* const kSpaces[][2] = {
      {nullptr, nullptr},      {"DeviceGray", nullptr},  {"DeviceRGB", nullptr},
      {"DeviceCMYK", nullptr}, {"Indexed", "DeviceRGB"}, {"Separation", "DeviceGray"},
      {"ICCBased", nullptr},   {"Lab", nullptr},         {"rgb", nullptr},
      {"G", nullptr},          {"Pattern", nullptr}};
  const auto& space = kSpaces[in.byte() % std::size(kSpaces)];
  std::vector<std::string> cs;
  for (const char* n : space)
    if (n != nullptr) cs.emplace_back(n);
  static const char* const kFilters[] = {
      nullptr,           "FlateDecode", "LZWDecode", "ASCII85Decode", "ASCIIHexDecode",
      "RunLengthDecode", "DCTDecode",   "JPXDecode", "JBIG2Decode",   "CCITTFaxDecode",
      "Bogus",           "fl",          "ahx"};
  const std::uint8_t fsel = in.byte();
  const std::uint8_t psel = in.byte();
  static constexpr std::int64_t kColumns[] = {0, 1, 3, 8, std::int64_t{1} << 40, std::int64_t{1} << 31, -1, 100};
  const std::int64_t columns = kColumns[in.byte() & 7];
  in.byte();
  const std::int64_t colors = 1 + (in.byte() & 3);
  const std::int64_t bpc = kBits[in.byte() & 7];
  const std::size_t wv = in.count();
  const std::size_t hv = in.count();

  marlven::PdfArray filters;
  for (int shift : {4, 0}) {
    const unsigned f = (fsel >> shift) & 15u;
    if (f < std::size(kFilters) && kFilters[f] != nullptr) filters.push_back(PDFObject::name(kFilters[f]));
  }
  marlven::PdfDict parms;
  static constexpr std::int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 5};
  parms.set("Predictor", PDFObject(kPredictors[psel % std::size(kPredictors)]));
  parms.set("Columns", PDFObject(columns));
  parms.set("Colors", PDFObject(colors));
  parms.set("BitsPerComponent", PDFObject(bpc));
  marlven::PdfDict attrs;
  if (!filters.empty()) {
    const bool shared = (psel & 0x80) != 0;
    if (shared) {
      attrs.set("DecodeParms", PDFObject(parms));
    } else {
      marlven::PdfArray each(filters.size(), PDFObject(parms));
      attrs.set("DecodeParms", PDFObject(std::move(each)));
    }
    attrs.set("Filter", PDFObject(std::move(filters)));
  }
  const std::size_t rest = in.pos < size ? size - in.pos : 0;
  marlven::PDFStream stream(std::move(attrs), marlven::Bytes(data + in.pos, data + in.pos + rest));
  // Sizes stay below 1024 so that no input writes a large file of
  // padding; the oversized path has its own tests.
  const auto dim = [](std::size_t v) {
    return v == 0xFFFF ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(v % 1024));
  };
  // Exported as for a page, which is told what befell the image.
  marlven::PageNotices notices;
  if (auto file = writer()->export_for_page("Im", stream, dim(wv), dim(hv), bits, cs, 1, notices)) {
    std::error_code ec;
    std::filesystem::remove(writer()->outdir() / *file, ec);
  }
  for (const marlven::PageNotice& n : notices) (void)n.message();
  return 0;
}
