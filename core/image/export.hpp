// Image export: one image stream (an image XObject or an inline image)
// written into an output directory as a file, whose name is returned.
// Nothing is rendered: JPEG and JPEG 2000 data are written as stored
// (".jpg", ".jp2"), JBIG2 data becomes a standalone JBIG2 file (".jb2"),
// bilevel, 8-bit grey and 8-bit RGB samples become BMP files (CalGray,
// CalRGB and ICCBased spaces of one or three components counting as the
// device grey and RGB they stand for) that show what the page shows: the
// image's Decode array applied, an image mask's painted samples black
// whichever value paints. Everything else is written as decoded (".bin"),
// its samples as stored.
//
// The data is decoded by the codec decoders (codec/filter_chain.hpp, Export
// policy) up to the first image codec, each step's output within
// kMaxDecodedStreamBytes as any stream's. When the chain decodes wholly
// into samples of a known size (width, height, bits and the component
// count of the colour space's family), its last step stops at that size
// plus one byte per predictor row, and samples past the size are dropped:
// only the bytes the image needs are written. The samples' size bounds
// nothing below a codec: what a DCT, JPX or JBIG2 stage (or a filter passed
// on) still has to decode is not samples. An image whose expected size
// alone passes kMaxDecodedStreamBytes is written raw unless it ends in an
// image codec.
//
// Files are only ever created, never replaced: an existing file (or link,
// FIFO, any entry) at the next name is stepped over, the running number
// advancing past it, so names stay unique and increasing and an export
// into a folder of earlier ones adds files. Samples that fall short of the
// image's size are padded with zero rows to at most twice the bytes there
// plus one row (the BMP is cut to that height), so a few bytes declared as
// a huge image stay a small file; the export tells of them (ShortSamples). A writer may be given an output budget:
// the bytes of all its files, counted before each is written.
//
// An ImageWriter is used by one thread at a time (export advances its
// running number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/filter_chain.hpp"
#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"

namespace marlven {

class PDFDocument;

// The stream's filters with their parameters, read as stored (no
// abbreviated keys, references not followed): a Filter name or array (non-
// name elements keep their position but are skipped); DecodeParms as one
// dictionary (shared by every filter) or an array aligned with the filters.
// Names and dictionaries point into the stream.
std::vector<FilterStep> get_filters(const PDFStream& stream);

// ASCII case is ignored; JBIG2 has no abbreviation.
bool is_dct_decode(std::string_view name);
bool is_jpx_decode(std::string_view name);
bool is_jbig2_decode(std::string_view name);

// The stream's raw data decoded through `filters` in order, each step's
// output within `max_len` (kMaxDecodedStreamBytes when absent): Flate,
// LZW, ASCII85, ASCIIHex and RunLength by any of their names in any case,
// each followed by its predictor. A DCT, JPX or JBIG2 filter ends the chain
// with the data reached so far; other names pass the data on unchanged.
// Without filters the raw data is the result.
Result<Bytes> decode_stream_data_limited(const PDFStream& stream, std::span<const FilterStep> filters,
                                         std::optional<std::size_t> max_len);

// The file name stem of an image name: ASCII letters and digits kept,
// every other character (each code point of a non-ASCII one) "_", cut to
// kMaxImageFileStem; "image" when empty. Only [A-Za-z0-9_]: a name can
// never leave the output directory.
std::string sanitize_image_name(std::string_view name);

// Samples of a known size that an export found short: the bytes there and
// the bytes the image's size needs (have < need when it happened; both 0
// otherwise).
struct ShortSamples {
  std::uint64_t have = 0;
  std::uint64_t need = 0;
};

// The notice of image `name` written from short samples, on page `page`
// (0: none).
PageNotice short_samples_notice(std::string_view name, const ShortSamples& samples, std::int32_t page);

// One image handed to a collecting writer, to be exported later.
struct ImageJob {
  std::string name;
  PDFStream stream;  // shares the raw bytes
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;
};

class ImageWriter {
 public:
  // A writer that writes nothing: export_image keeps each image as a job
  // (and returns an empty name) for a writer to export later, so that
  // pages laid out in parallel still number their files in page order.
  static ImageWriter collecting() { return ImageWriter(std::filesystem::path(), true); }
  std::vector<ImageJob> take_jobs() noexcept { return std::move(jobs_); }

  // Creates `outdir` with every missing parent (an existing directory is
  // fine; the empty path creates nothing and means the current directory).
  static Result<ImageWriter> create(std::filesystem::path outdir);

  // Writes one image; see the file comment. `colorspace` is the colour
  // space as names (a family name, then for arrays the other names). The
  // running number advances for every file named, also when writing it
  // then fails. Nothing is written when decoding fails. Samples found
  // short of the image's size are told in `short_samples` (reset first).
  Result<std::string> export_image(std::string_view name, const PDFStream& stream, std::optional<std::int32_t> width,
                                   std::optional<std::int32_t> height, std::int32_t bits,
                                   std::span<const std::string> colorspace, ShortSamples* short_samples = nullptr);

  // export_image for an image page `page` draws, what befell it added to
  // `notices`: ImageSamplesShort when its file was written from short
  // samples, ImageNameClash when it gave up at the name clash bound,
  // ImageNotWritten with the error for any other failure, except one for
  // the output budget (the caller tells the budget once for the call).
  // The file's name, or nothing when none was written; a collecting writer
  // keeps the job and gives an empty name.
  std::optional<std::string> export_for_page(std::string_view name, const PDFStream& stream,
                                             std::optional<std::int32_t> width, std::optional<std::int32_t> height,
                                             std::int32_t bits, std::span<const std::string> colorspace,
                                             std::int32_t page, PageNotices& notices);

  // Names (sanitised name, "_", the next number, `ext`) and writes `data`.
  // The file is created new (O_EXCL, O_NOFOLLOW): where the name is taken,
  // by a file, a symbolic link or a FIFO, that entry is left untouched and
  // the next number tried, up to name_clash_bound() times.
  Result<std::string> write_and_return_filename(std::string_view name, std::string_view ext, ByteView data);

  // Bytes the writer's files may take in all (no bound by default). A file
  // that would pass it is not written (Io, "file too large") and neither is
  // any later one: budget_spent() tells, and no number is taken.
  void set_output_budget(std::uint64_t bytes) noexcept { budget_ = bytes; }
  std::uint64_t output_budget() const noexcept { return budget_; }
  bool budget_spent() const noexcept { return budget_spent_; }
  // Bytes of the files written so far.
  std::uint64_t bytes_written() const noexcept { return written_; }

  // Taken names stepped over before an image gives up
  // (kMaxImageNameClashes unless set lower: tests reach the bound in a
  // small folder this way, as set_item_limit does for pages).
  void set_name_clash_bound(std::uint32_t clashes) noexcept { clash_bound_ = clashes == 0 ? 1 : clashes; }
  std::uint32_t name_clash_bound() const noexcept { return clash_bound_; }
  // Images that gave up at that bound so far: callers compare the count
  // before and after an export to tell that limit from other failures.
  std::uint64_t clash_bound_hits() const noexcept { return clash_bound_hits_; }

  // The document image streams come from, or null. With one, a JBIG2Globals
  // reference is followed and the colour space of a family whose component
  // count depends on its parameters (ICCBased, DeviceN) is looked at. Not
  // owned: the caller keeps it alive while it is set.
  void set_document(const PDFDocument* doc) noexcept { doc_ = doc; }

  const std::filesystem::path& outdir() const noexcept { return outdir_; }
  // Files named so far, modulo 2^32.
  std::uint32_t seq() const noexcept { return seq_; }

 private:
  explicit ImageWriter(std::filesystem::path outdir, bool collect = false)
      : outdir_(std::move(outdir)), collect_(collect) {}
  std::string next_file_name(std::string_view name, std::string_view ext);
  // Charges `size` bytes to the budget, then creates the next free file
  // name; the name is returned and the file's descriptor kept in `fd`.
  Result<std::string> create_next(std::string_view name, std::string_view ext, std::uint64_t size, int& fd);
  struct SampleMap;
  Result<std::string> save_bmp(std::string_view name, ByteView data, int bits, std::int32_t width, std::int32_t height,
                               int bytes_per_pixel, const SampleMap& look);
  Result<Bytes> jbig2_file(std::span<const FilterStep> filters, Bytes data) const;

  std::filesystem::path outdir_;
  std::uint32_t seq_ = 0;
  std::uint64_t budget_ = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t written_ = 0;
  bool budget_spent_ = false;
  std::uint32_t clash_bound_ = kMaxImageNameClashes;
  std::uint64_t clash_bound_hits_ = 0;
  const PDFDocument* doc_ = nullptr;
  bool collect_ = false;
  std::vector<ImageJob> jobs_;
};

}  // namespace marlven
