#include "image/export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "codec/jbig2.hpp"
#include "document/document.hpp"
#include "model/limits.hpp"

namespace marlven {

// decode_stream_data_limited, also telling whether a filter was passed on
// without decoding. With `head`, the last step's output (the raw data
// when there are no filters) is cut at that many bytes instead of failing
// past `max_len`.
static Result<Bytes> decode_limited(const PDFStream& stream, std::span<const FilterStep> filters,
                                    std::optional<std::size_t> max_len, bool* passed_undecoded,
                                    std::optional<std::size_t> head = std::nullopt);

namespace {

// BMP rows are gathered into pieces of about this size and written in
// order, one write per piece.
constexpr std::size_t kBmpWritePiece = std::size_t{1} << 20;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The canonical name the filter chain knows for a decodable filter given
// by any of its names in any case; empty for the rest.
std::string_view decodable_name(std::string_view name) {
  if (iequals(name, "FlateDecode") || iequals(name, "Fl")) return "FlateDecode";
  if (iequals(name, "LZWDecode") || iequals(name, "LZW")) return "LZWDecode";
  if (iequals(name, "ASCII85Decode") || iequals(name, "A85")) return "ASCII85Decode";
  if (iequals(name, "ASCIIHexDecode") || iequals(name, "AHx")) return "ASCIIHexDecode";
  if (iequals(name, "RunLengthDecode") || iequals(name, "RL")) return "RunLengthDecode";
  return {};
}

bool is_codec(std::string_view name) { return is_dct_decode(name) || is_jpx_decode(name) || is_jbig2_decode(name); }

// A colour-space family name: the full name exactly, or the short name in
// any case.
bool family_is(std::string_view name, std::string_view full, std::string_view short_name) {
  return name == full || iequals(name, short_name);
}
bool is_grey(std::string_view f) { return family_is(f, "DeviceGray", "G"); }
bool is_rgb(std::string_view f) { return family_is(f, "DeviceRGB", "RGB"); }
bool is_cmyk(std::string_view f) { return family_is(f, "DeviceCMYK", "CMYK"); }

// The stream's colour-space object, one reference followed with `doc`.
const PDFObject* resolved(const PDFObject* obj, const PDFDocument* doc, SharedObject& holder) {
  if (obj == nullptr || obj->if_ref() == nullptr || doc == nullptr) return obj;
  auto r = doc->resolve_shared(*obj);
  if (!r || !*r) return nullptr;
  holder = std::move(*r);
  return holder.get();
}

// The colour space's family: the first name given or, when none is, the
// stream's own ColorSpace (a reference followed with the document). Empty
// when the stream has none (an image mask); nothing when it cannot be told.
std::optional<std::string> colour_family(std::span<const std::string> colorspace, const PDFStream& stream,
                                         const PDFDocument* doc) {
  if (!colorspace.empty()) return colorspace.front();
  const PDFObject* own = stream.get_any({"ColorSpace", "CS"});
  if (own == nullptr) return std::string();
  SharedObject holder;
  const PDFObject* cs = resolved(own, doc, holder);
  if (cs == nullptr) return std::nullopt;
  if (const std::string* n = cs->if_name()) return *n;
  const PdfArray* arr = cs->if_array();
  const std::string* first = arr != nullptr && !arr->empty() ? (*arr)[0].if_name() : nullptr;
  if (first == nullptr) return std::nullopt;
  return *first;
}

// The parameter of the stream's own colour-space array whose family is
// `family` (an ICCBased profile stream, a DeviceN name array), references
// followed with `doc`; null when there is none.
const PDFObject* colour_space_param(std::string_view family, const PDFStream& stream, const PDFDocument* doc,
                                    SharedObject& holder, SharedObject& holder2) {
  const PDFObject* cs = resolved(stream.get_any({"ColorSpace", "CS"}), doc, holder);
  const PdfArray* arr = cs != nullptr ? cs->if_array() : nullptr;
  if (arr == nullptr || arr->size() < 2) return nullptr;
  const std::string* first = (*arr)[0].if_name();
  if (first == nullptr || *first != family) return nullptr;
  return resolved(&(*arr)[1], doc, holder2);
}

// Components of an ICC profile stream: its N, or when N is missing or out
// of range the count of its Alternate space when that is a device or CIE
// space of fixed count. Nothing when neither tells.
std::optional<std::uint64_t> icc_components(const PDFStream& icc, const PDFDocument* doc) {
  const PDFObject* n = icc.get("N");
  const std::int64_t* v = n != nullptr ? n->if_int() : nullptr;
  if (v != nullptr && *v >= 1 && *v <= 32) return static_cast<std::uint64_t>(*v);
  SharedObject holder;
  const PDFObject* alt = resolved(icc.get("Alternate"), doc, holder);
  const std::string* name = alt != nullptr ? alt->if_name() : nullptr;
  if (const PdfArray* a = alt != nullptr ? alt->if_array() : nullptr; a != nullptr && !a->empty()) {
    name = (*a)[0].if_name();
  }
  if (name == nullptr) return std::nullopt;
  if (is_grey(*name) || *name == "CalGray") return 1;
  if (is_rgb(*name) || *name == "CalRGB" || *name == "Lab") return 3;
  if (is_cmyk(*name)) return 4;
  return std::nullopt;
}

// Components per pixel by the colour space's family: the device spaces,
// their abbreviations and the spaces whose count the family fixes; an
// ICCBased stream's N (or its Alternate's count) and a DeviceN space's
// names, references followed with a document. Nothing when unknown.
std::optional<std::uint64_t> component_count(const std::optional<std::string>& family_name, const PDFStream& stream,
                                             const PDFDocument* doc) {
  if (!family_name) return std::nullopt;
  const std::string_view family = *family_name;
  if (family.empty()) return 1;  // image masks
  if (is_grey(family) || family == "CalGray") return 1;
  if (is_rgb(family) || family == "CalRGB" || family == "Lab") return 3;
  if (is_cmyk(family)) return 4;
  if (family_is(family, "Indexed", "I") || family == "Separation") return 1;
  if (family != "ICCBased" && family != "DeviceN") return std::nullopt;
  SharedObject holder;
  SharedObject holder2;
  const PDFObject* param = colour_space_param(family, stream, doc, holder, holder2);
  if (param == nullptr) return std::nullopt;
  if (family == "DeviceN") {
    const PdfArray* names = param->if_array();
    if (names == nullptr || names->empty()) return std::nullopt;
    return names->size();
  }
  const PDFStream* icc = param->if_stream();
  if (icc == nullptr) return std::nullopt;
  return icc_components(*icc, doc);
}

// The device space whose samples mean the same to a viewer: 1 for grey
// (DeviceGray, CalGray, a one-component ICC profile), 3 for RGB
// (DeviceRGB, CalRGB, a three-component ICC profile); 0 for every other
// space, whose samples a BMP would misstate.
int device_equivalent(std::string_view family, std::optional<std::uint64_t> components) {
  if (is_grey(family) || family == "CalGray") return 1;
  if (is_rgb(family) || family == "CalRGB") return 3;
  if (family == "ICCBased" && components && (*components == 1 || *components == 3)) {
    return static_cast<int>(*components);
  }
  return 0;
}

std::int64_t int_param(const PdfDict* parms, std::string_view key, std::int64_t def) {
  if (parms == nullptr) return def;
  const PDFObject* v = parms->get(key);
  return v && v->if_int() ? *v->if_int() : def;
}

struct SizeLimit {
  std::size_t max_len = kMaxDecodedStreamBytes;
  bool too_large = false;
  // The samples' size, when known and within kMaxDecodedStreamBytes.
  std::optional<std::size_t> expected;
};

// The expected decoded length, ceil(width * components * bits / 8) *
// height in checked 64-bit arithmetic, plus one byte per PNG predictor row;
// capped at kMaxDecodedStreamBytes.
SizeLimit size_limit(std::optional<std::int32_t> width, std::optional<std::int32_t> height, std::int32_t bits,
                     std::optional<std::uint64_t> components, std::span<const FilterStep> filters) {
  SizeLimit out;
  if (!width || !height || *width < 1 || *height < 1 || !components) return out;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return out;
  std::uint64_t row_bits = 0;
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(*width), *components, &row_bits) ||
      __builtin_mul_overflow(row_bits, static_cast<std::uint64_t>(bits), &row_bits) ||
      __builtin_mul_overflow((row_bits + 7) / 8, static_cast<std::uint64_t>(*height), &expected)) {
    out.too_large = true;
    return out;
  }
  if (expected <= kMaxDecodedStreamBytes) out.expected = static_cast<std::size_t>(expected);
  std::uint64_t overhead = 0;
  for (const FilterStep& f : filters) {
    const PDFObject* p = f.parms != nullptr ? f.parms->get("Predictor") : nullptr;
    const std::int64_t* predictor = p != nullptr ? p->if_int() : nullptr;
    if (predictor == nullptr || *predictor < 10) continue;
    // One type byte per row of the predictor's own width.
    std::uint64_t rows = static_cast<std::uint64_t>(*height);
    const std::int64_t colors = int_param(f.parms, "Colors", 1);
    const std::int64_t bpc = int_param(f.parms, "BitsPerComponent", 8);
    const std::int64_t columns = int_param(f.parms, "Columns", 1);
    std::uint64_t bits_row = 0;
    if (colors > 0 && bpc > 0 && columns > 0 &&
        !__builtin_mul_overflow(static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc), &bits_row) &&
        !__builtin_mul_overflow(bits_row, static_cast<std::uint64_t>(columns), &bits_row)) {
      const std::uint64_t row_bytes = (bits_row + 7) / 8;
      rows = std::max(rows, (expected + row_bytes - 1) / row_bytes);
    }
    overhead = std::max(overhead, rows);
  }
  out.too_large = expected > kMaxDecodedStreamBytes;
  std::uint64_t total = 0;
  if (__builtin_add_overflow(expected, overhead, &total)) total = std::numeric_limits<std::uint64_t>::max();
  out.max_len = static_cast<std::size_t>(std::min<std::uint64_t>(total, kMaxDecodedStreamBytes));
  return out;
}

// An output file opened for writing, closed on scope exit.
class OutFile {
 public:
  explicit OutFile(int fd) noexcept : fd_(fd) {}
  OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OutFile& operator=(OutFile&&) = delete;
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write(ByteView data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(PdfError::io(std::error_code(errno, std::generic_category())));
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  Result<void> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(PdfError::io(std::error_code(errno, std::generic_category())));
    return {};
  }

 private:
  int fd_ = -1;
};

void put_le(Bytes& out, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The stream's Decode array (Decode, or D in an inline image), one
// reference followed with `doc`, as 2 * `components` numbers; nothing when
// it is missing or not such an array (a viewer then uses the default).
std::optional<std::vector<double>> decode_array(const PDFStream& stream, std::size_t components,
                                                const PDFDocument* doc) {
  SharedObject holder;
  const PDFObject* obj = resolved(stream.get_any({"Decode", "D"}), doc, holder);
  const PdfArray* arr = obj != nullptr ? obj->if_array() : nullptr;
  if (arr == nullptr || arr->size() != 2 * components) return std::nullopt;
  std::vector<double> out;
  for (const PDFObject& v : *arr) {
    auto d = v.as_num();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

// A decoded component value in [0, 1] as a byte, rounded to nearest.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

// What each sample value of each component shows: the Decode array's
// linear map (Dmin + s * (Dmax - Dmin) / (2^bits - 1)) as a byte, for
// 1-bit and 8-bit samples. For an image mask the two values show as
// painted (black, a sample decoding to 0) or not (white).
struct ImageWriter::SampleMap {
  std::array<std::array<std::uint8_t, 256>, 3> lut{};
  bool identity = true;

  SampleMap() {
    for (auto& c : lut)
      for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i);
  }

  static SampleMap build(const std::optional<std::vector<double>>& decode, int bits, bool mask) {
    SampleMap m;
    const int max = (1 << bits) - 1;
    if (mask) {
      // Default Decode [0 1]: sample 0 paints.
      const double d0 = decode ? (*decode)[0] : 0.0;
      const double d1 = decode ? (*decode)[1] : 1.0;
      m.lut[0][0] = d0 < 0.5 ? 0 : 255;
      m.lut[0][1] = d1 < 0.5 ? 0 : 255;
      m.identity = m.lut[0][0] == 0 && m.lut[0][1] == 255;
      return m;
    }
    if (!decode) {
      if (bits == 1) m.lut[0][1] = 255;
      return m;
    }
    const std::size_t n = decode->size() / 2;
    for (std::size_t c = 0; c < n; ++c) {
      const double lo = (*decode)[2 * c];
      const double hi = (*decode)[2 * c + 1];
      for (int s = 0; s <= max; ++s) {
        m.lut[c][static_cast<std::size_t>(s)] = to_byte(lo + s * (hi - lo) / max);
        const int plain = bits == 1 ? s * 255 : s;
        if (m.lut[c][static_cast<std::size_t>(s)] != plain) m.identity = false;
      }
    }
    return m;
  }
};

bool is_dct_decode(std::string_view name) { return iequals(name, "DCTDecode") || iequals(name, "DCT"); }
bool is_jpx_decode(std::string_view name) { return iequals(name, "JPXDecode") || iequals(name, "JPX"); }
bool is_jbig2_decode(std::string_view name) { return iequals(name, "JBIG2Decode"); }

std::vector<FilterStep> get_filters(const PDFStream& stream) {
  std::vector<std::optional<std::string_view>> names;
  if (const PDFObject* f = stream.get("Filter")) {
    if (const std::string* n = f->if_name()) {
      names.emplace_back(*n);
    } else if (const PdfArray* a = f->if_array()) {
      names.reserve(a->size());
      for (const PDFObject& e : *a) {
        const std::string* n = e.if_name();
        names.push_back(n != nullptr ? std::optional<std::string_view>(*n) : std::nullopt);
      }
    }
  }
  std::vector<const PdfDict*> parms;
  if (const PDFObject* p = stream.get("DecodeParms")) {
    if (const PdfDict* d = p->if_dict()) {
      parms.push_back(d);
    } else if (const PdfArray* a = p->if_array()) {
      parms.reserve(a->size());
      for (const PDFObject& e : *a) parms.push_back(e.if_dict());
    }
  }
  std::vector<FilterStep> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i]) continue;  // keeps its position for the parameters
    const PdfDict* d = nullptr;
    if (parms.size() == 1 && names.size() > 1) {
      d = parms[0];
    } else if (i < parms.size()) {
      d = parms[i];
    }
    out.push_back(FilterStep{*names[i], d});
  }
  return out;
}

Result<Bytes> decode_stream_data_limited(const PDFStream& stream, std::span<const FilterStep> filters,
                                         std::optional<std::size_t> max_len) {
  return decode_limited(stream, filters, max_len, nullptr);
}

static Result<Bytes> decode_limited(const PDFStream& stream, std::span<const FilterStep> filters,
                                    std::optional<std::size_t> max_len, bool* passed_undecoded,
                                    std::optional<std::size_t> head) {
  const ByteView raw = stream.get_rawdata();
  const std::size_t limit = max_len.value_or(kMaxDecodedStreamBytes);
  // Unfiltered samples are taken no further than the head.
  const std::size_t taken = filters.empty() && head ? std::min(raw.size(), *head) : raw.size();
  Bytes current(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(taken));
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const FilterStep& f = filters[i];
    if (is_codec(f.name)) break;
    const std::string_view canonical = decodable_name(f.name);
    if (canonical.empty()) {  // CCITTFax, Crypt, unknown: passed on
      if (passed_undecoded != nullptr) *passed_undecoded = true;
      continue;
    }
    const FilterStep step{canonical, f.parms};
    const bool last_cut = head && i + 1 == filters.size();
    Result<Bytes> out = decode_filter_chain(current, std::span(&step, 1), last_cut ? *head : limit, nullptr,
                                            last_cut ? ChainPolicy::ExportHead : ChainPolicy::Export);
    if (!out) return fail(std::move(out.error()));
    current = std::move(*out);
  }
  return current;
}

std::string sanitize_image_name(std::string_view name) {
  std::string out;
  out.reserve(std::min(name.size(), kMaxImageFileStem));
  for (std::size_t i = 0; i < name.size() && out.size() < kMaxImageFileStem; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80 || c >= 0xC0) {
      out.push_back('_');  // one per ASCII character or UTF-8 lead byte
    }
  }
  if (out.empty()) out = "image";
  return out;
}

Result<ImageWriter> ImageWriter::create(std::filesystem::path outdir) {
  if (!outdir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(outdir, ec);
    if (ec) return fail(PdfError::io(ec));
    if (!std::filesystem::is_directory(outdir, ec)) {
      return fail(PdfError::io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return ImageWriter(std::move(outdir));
}

std::string ImageWriter::next_file_name(std::string_view name, std::string_view ext) {
  ++seq_;  // wraps modulo 2^32
  std::string file = sanitize_image_name(name);
  file += '_';
  file += std::to_string(seq_);
  file += ext;
  return file;
}

Result<std::string> ImageWriter::create_next(std::string_view name, std::string_view ext, std::uint64_t size, int& fd) {
  fd = -1;
  if (budget_spent_ || size > budget_ - written_) {
    budget_spent_ = true;
    return fail(PdfError::io(std::make_error_code(std::errc::file_too_large)));
  }
  for (std::uint32_t clashes = 0;; ++clashes) {
    std::string file = next_file_name(name, ext);
    // Only a new file: an entry already at the name (a user's file, a
    // symbolic link, a FIFO that would block the open) is never opened.
    const int opened =
        ::open((outdir_ / file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (opened >= 0) {
      written_ += size;
      fd = opened;
      return file;
    }
    const int err = errno;
    if (err == EEXIST && clashes + 1 >= clash_bound_) ++clash_bound_hits_;
    if (err != EEXIST || clashes + 1 >= clash_bound_) {
      return fail(PdfError::io(std::error_code(err, std::generic_category())));
    }
  }
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name, std::string_view ext, ByteView data) {
  int fd = -1;
  auto file = create_next(name, ext, data.size(), fd);
  if (!file) return fail(std::move(file.error()));
  OutFile out(fd);
  if (auto w = out.write(data); !w) return fail(std::move(w.error()));
  if (auto c = out.close(); !c) return fail(std::move(c.error()));
  return file;
}

Result<std::string> ImageWriter::save_bmp(std::string_view name, ByteView data, int bits, std::int32_t width,
                                          std::int32_t height, int bytes_per_pixel, const SampleMap& look) {
  std::uint32_t palette = 0;
  switch (bits) {
    case 1:
      palette = 2;
      break;
    case 8:
      palette = 256;
      break;
    case 24:
      break;
    default:
      return fail(PdfError::decode("Invalid bits per pixel: " + std::to_string(bits)));
  }
  const auto w = static_cast<std::uint64_t>(width);
  const std::uint64_t stride = ((static_cast<std::uint64_t>(bits) * w + 7) / 8 + 3) / 4 * 4;
  const std::uint64_t src_row = bits == 1 ? (w + 7) / 8 : w * static_cast<std::uint64_t>(bytes_per_pixel);
  // Short samples are padded to at most twice the bytes there plus one
  // row: the image keeps its width and is cut to that many rows.
  const std::uint64_t h = std::min(static_cast<std::uint64_t>(height), 2 * std::uint64_t{data.size()} / src_row + 1);
  const std::uint64_t header = 54 + 4 * std::uint64_t{palette};
  std::uint64_t image_size = 0;
  if (__builtin_mul_overflow(stride, h, &image_size) || image_size > 0xFFFFFFFFu - header) {
    return fail(PdfError::decode("image too large for a BMP file"));
  }
  int fd = -1;
  auto file = create_next(name, ".bmp", header + image_size, fd);
  if (!file) return fail(std::move(file.error()));
  OutFile out(fd);

  Bytes buf;
  buf.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(header + image_size, 2 * kBmpWritePiece)));
  buf.push_back('B');
  buf.push_back('M');
  put_le(buf, static_cast<std::uint32_t>(header + image_size), 4);
  put_le(buf, 0, 4);
  put_le(buf, static_cast<std::uint32_t>(header), 4);
  put_le(buf, 40, 4);
  put_le(buf, static_cast<std::uint32_t>(width), 4);
  put_le(buf, static_cast<std::uint32_t>(h), 4);
  put_le(buf, 1, 2);
  put_le(buf, static_cast<std::uint32_t>(bits), 2);
  put_le(buf, 0, 4);
  put_le(buf, static_cast<std::uint32_t>(image_size), 4);
  put_le(buf, 0, 4);
  put_le(buf, 0, 4);
  put_le(buf, palette, 4);
  put_le(buf, 0, 4);
  // 1-bit and grey samples are palette indices: the palette shows what
  // each value decodes to.
  for (std::uint32_t i = 0; i < palette; ++i) {
    const std::uint32_t v = look.lut[0][i];
    put_le(buf, v | (v << 8) | (v << 16), 4);
  }
  // Rows bottom-up: the last data row first. Each is the source row (24-bit
  // samples turned from R, G, B into the B, G, R order of BMP), zero-padded
  // to the stride; rows past the end of the data are all zero. The rows go
  // out in file order, in large pieces; a row wider than a piece is cut
  // into pieces (of whole pixels), so the buffer never holds a whole wide
  // row.
  constexpr std::uint64_t piece = kBmpWritePiece / 3 * 3;
  for (std::uint64_t k = 0; k < h; ++k) {
    const std::uint64_t y = h - 1 - k;
    std::uint64_t start = 0;
    std::uint64_t n = 0;  // source bytes of this row
    if (!__builtin_mul_overflow(y, src_row, &start) && start < data.size()) {
      n = std::min<std::uint64_t>(src_row, data.size() - start);
    }
    const std::uint8_t* src = data.data() + (n > 0 ? start : 0);
    for (std::uint64_t off = 0; off < stride;) {
      const std::uint64_t len = std::min(stride - off, piece);
      const std::size_t at = buf.size();
      buf.resize(at + static_cast<std::size_t>(len), 0);
      std::uint8_t* dst = buf.data() + at;  // row byte `off` onwards
      const std::uint64_t end = std::min(off + len, n);
      std::uint64_t i = off;
      if (bits == 24 && look.identity) {
        for (; i + 3 <= end; i += 3) {
          dst[i - off] = src[i + 2];
          dst[i - off + 1] = src[i + 1];
          dst[i - off + 2] = src[i];
        }
      } else if (bits == 24) {
        for (; i + 3 <= end; i += 3) {
          dst[i - off] = look.lut[2][src[i + 2]];
          dst[i - off + 1] = look.lut[1][src[i + 1]];
          dst[i - off + 2] = look.lut[0][src[i]];
        }
      }
      // The rest as it is; for 24 bits, a pixel cut off by the end of the
      // data keeps what it has.
      if (i < end) std::memcpy(dst + (i - off), src + i, static_cast<std::size_t>(end - i));
      off += len;
      if (buf.size() >= kBmpWritePiece) {
        if (auto wr = out.write(buf); !wr) return fail(std::move(wr.error()));
        buf.clear();
      }
    }
  }
  if (auto wr = out.write(buf); !wr) return fail(std::move(wr.error()));
  if (auto c = out.close(); !c) return fail(std::move(c.error()));
  return file;
}

Result<Bytes> ImageWriter::jbig2_file(std::span<const FilterStep> filters, Bytes data) const {
  // The shared segments: JBIG2Globals given directly or, with the
  // document, by reference.
  std::vector<SharedObject> holders;
  std::vector<const PDFStream*> globals;
  for (const FilterStep& f : filters) {
    if (!is_jbig2_decode(f.name) || f.parms == nullptr) continue;
    const PDFObject* g = f.parms->get("JBIG2Globals");
    if (g == nullptr) continue;
    SharedObject holder;
    const PDFObject* obj = resolved(g, doc_, holder);
    const PDFStream* s = obj != nullptr ? obj->if_stream() : nullptr;
    if (s == nullptr) continue;
    globals.push_back(s);
    holders.push_back(std::move(holder));
  }
  if (globals.size() > 1) {
    return fail(PdfError::invalid_argument(
        "There should never be more than one JBIG2Globals associated with a JBIG2 embedded image"));
  }
  Bytes input;
  if (!globals.empty()) {
    const std::vector<FilterStep> gfilters = get_filters(*globals.front());
    auto g = decode_stream_data_limited(*globals.front(), gfilters, kMaxDecodedStreamBytes);
    if (!g) return fail(std::move(g.error()));
    input = std::move(*g);
    while (!input.empty() && input.back() == 0x0A) input.pop_back();
    input.insert(input.end(), data.begin(), data.end());
  } else {
    input = std::move(data);
  }
  Jbig2StreamReader reader(input);
  auto segments = reader.get_segments();
  if (!segments) return fail(std::move(segments.error()));
  Bytes file;
  Jbig2StreamWriter writer(file);
  if (auto w = writer.write_file(*segments, true); !w) return fail(std::move(w.error()));
  return file;
}

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream,
                                              std::optional<std::int32_t> width, std::optional<std::int32_t> height,
                                              std::int32_t bits, std::span<const std::string> colorspace,
                                              ShortSamples* short_samples) {
  if (short_samples != nullptr) *short_samples = ShortSamples{};
  if (collect_) {
    jobs_.push_back(ImageJob{std::string(name), stream, width, height, bits,
                             std::vector<std::string>(colorspace.begin(), colorspace.end())});
    return std::string();
  }
  const std::vector<FilterStep> filters = get_filters(stream);
  const std::string_view last = filters.empty() ? std::string_view{} : filters.back().name;
  const std::optional<std::string> family = colour_family(colorspace, stream, doc_);
  const std::optional<std::uint64_t> components = component_count(family, stream, doc_);
  const SizeLimit limit = size_limit(width, height, bits, components, filters);
  if (limit.too_large && !is_codec(last)) return write_and_return_filename(name, ".bin", stream.get_rawdata());

  // The samples' size bounds only the samples: the last step of a chain
  // that decodes wholly, its output cut there, a tail past the samples
  // being drawn by no one. Every other step's output (what a codec or a
  // filter passed on still has to decode, or a layer below the last) is
  // bounded as any stream's is.
  const bool samples =
      std::all_of(filters.begin(), filters.end(), [](const FilterStep& f) { return !decodable_name(f.name).empty(); });
  const std::optional<std::size_t> head = samples && limit.expected ? std::optional(limit.max_len) : std::nullopt;
  bool undecoded = false;
  auto data = decode_limited(stream, filters, kMaxDecodedStreamBytes, &undecoded, head);
  if (!data) return fail(std::move(data.error()));
  if (samples && limit.expected) {
    if (data->size() > *limit.expected) data->resize(*limit.expected);
    if (data->size() < *limit.expected && short_samples != nullptr) {
      *short_samples = ShortSamples{data->size(), *limit.expected};
    }
  }
  if (is_dct_decode(last)) return write_and_return_filename(name, ".jpg", *data);
  if (is_jpx_decode(last)) return write_and_return_filename(name, ".jp2", *data);
  if (is_jbig2_decode(last)) {
    auto file = jbig2_file(filters, std::move(*data));
    if (!file) return fail(std::move(file.error()));
    return write_and_return_filename(name, ".jb2", *file);
  }
  // BMP only where its palette or byte order shows the samples as the
  // page does (their Decode array applied): bilevel grey (or an image mask,
  // painted samples black), 8-bit grey, 8-bit RGB, decided by
  // the colour space's device equivalent (calibrated and ICC grey and RGB
  // are written as their device spaces); and only from samples, not from
  // data a filter left encoded (CCITT fax, say).
  if (width && height && *width >= 1 && *height >= 1 && family && !undecoded) {
    const int equivalent = device_equivalent(*family, components);
    if ((bits == 1 && (family->empty() || equivalent == 1)) || (bits == 8 && equivalent != 0)) {
      const int per_pixel = family->empty() ? 1 : equivalent;
      // A stencil mask, also one that names a colour space besides.
      const PDFObject* im = stream.get_any({"ImageMask", "IM"});
      const bool mask = family->empty() || (bits == 1 && im != nullptr && im->if_bool() && *im->if_bool());
      const SampleMap look =
          SampleMap::build(decode_array(stream, static_cast<std::size_t>(per_pixel), doc_), bits, mask);
      return save_bmp(name, *data, bits * per_pixel, *width, *height, per_pixel, look);
    }
  }
  return write_and_return_filename(name, ".bin", *data);
}

PageNotice short_samples_notice(std::string_view name, const ShortSamples& samples, std::int32_t page) {
  return PageNotice(NoticeKind::ImageSamplesShort, page, samples.need,
                    notice_quote(name) + " has " + std::to_string(samples.have));
}

std::optional<std::string> ImageWriter::export_for_page(std::string_view name, const PDFStream& stream,
                                                        std::optional<std::int32_t> width,
                                                        std::optional<std::int32_t> height, std::int32_t bits,
                                                        std::span<const std::string> colorspace, std::int32_t page,
                                                        PageNotices& notices) {
  ShortSamples short_samples;
  const std::uint64_t clash_hits = clash_bound_hits_;
  auto file = export_image(name, stream, width, height, bits, colorspace, &short_samples);
  if (file) {
    if (short_samples.have < short_samples.need) notices.push_back(short_samples_notice(name, short_samples, page));
    return std::move(*file);
  }
  if (clash_bound_hits_ != clash_hits) {
    notices.emplace_back(NoticeKind::ImageNameClash, page, clash_bound_, std::string(name));
  } else if (!budget_spent_) {
    notices.emplace_back(NoticeKind::ImageNotWritten, page, 0,
                         notice_quote(name) + " was not written: " + notice_quote(file.error().message()));
  }
  return std::nullopt;
}

}  // namespace marlven
