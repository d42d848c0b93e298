// Font objects: the font interface the page devices use, the one font class
// built for every font resource, and the /W width-array reader.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "font/cmap.hpp"
#include "font/cmap_data.hpp"
#include "font/cmap_stream.hpp"
#include "font/encoding.hpp"
#include "font/interval_map.hpp"
#include "font/metrics.hpp"
#include "font/unicode_map.hpp"
#include "model/limits.hpp"
#include "model/notice.hpp"
#include "model/objects.hpp"

namespace marlven {

// Per-CID values written as ranges (/W, /W2), stored as ranges, so an
// entry covering the whole CID space costs one run.
template <class T>
class CidRuns {
 public:
  struct Run {
    std::uint32_t first;
    std::uint32_t last;
    T value;
    friend bool operator==(const Run&, const Run&) = default;
  };

  // Collects entries in order; a later entry replaces what it covers.
  class Builder {
   public:
    void set(std::uint32_t cid, T v) { set_range(cid, cid, std::move(v)); }
    void set_range(std::uint32_t first, std::uint32_t last, T v) {
      if (first <= last) paints_.push_back(Run{first, last, std::move(v)});
    }
    CidRuns build() && {
      CidRuns out;
      bool ordered = true;
      for (std::size_t i = 1; i < paints_.size() && ordered; ++i) ordered = paints_[i].first > paints_[i - 1].last;
      if (ordered) {
        out.runs_ = std::move(paints_);
        return out;
      }
      IntervalMap<T> painted;
      for (Run& r : paints_) painted.paint(r.first, r.last, std::move(r.value));
      out.runs_.reserve(painted.segment_count());
      for (const auto& [first, seg] : painted.segments()) out.runs_.push_back(Run{first, seg.last, seg.value});
      return out;
    }

   private:
    std::vector<Run> paints_;
  };

  // Null when the CID has no entry; else its value.
  const T* find(std::uint32_t cid) const {
    auto it =
        std::upper_bound(runs_.begin(), runs_.end(), cid, [](std::uint32_t c, const Run& r) { return c < r.first; });
    if (it == runs_.begin()) return nullptr;
    --it;
    return cid <= it->last ? &it->value : nullptr;
  }
  bool empty() const { return runs_.empty(); }
  // Number of CIDs with an entry.
  std::uint64_t size() const {
    std::uint64_t n = 0;
    for (const Run& r : runs_) n += std::uint64_t(r.last) - r.first + 1;
    return n;
  }
  // Disjoint runs of CIDs sharing one entry, in CID order.
  const std::vector<Run>& runs() const { return runs_; }
  // The memory the table holds.
  std::size_t bytes() const { return sizeof(*this) + runs_.capacity() * sizeof(Run); }
  friend bool operator==(const CidRuns&, const CidRuns&) = default;

 private:
  std::vector<Run> runs_;
};

// Per-CID widths in glyph units; an entry may hold no width.
using WidthMap = CidRuns<std::optional<double>>;

// The vertical metrics of one CID (a /W2 entry), in glyph units: its
// vertical advance w1y (negative: down the page) and the position vector
// (vx, vy) from its horizontal origin to its vertical one.
struct VerticalMetrics {
  double w1y = 0;
  double vx = 0;
  double vy = 0;
  friend bool operator==(const VerticalMetrics&, const VerticalMetrics&) = default;
};
using VerticalMap = CidRuns<VerticalMetrics>;

struct CharDispHorizontal {
  double width;
  friend bool operator==(const CharDispHorizontal&, const CharDispHorizontal&) = default;
};
struct CharDispVertical {
  std::optional<double> vx;
  double vy;
  friend bool operator==(const CharDispVertical&, const CharDispVertical&) = default;
};
using CharDisp = std::variant<CharDispHorizontal, CharDispVertical>;

class PDFFont {
 public:
  virtual ~PDFFont() = default;
  virtual std::optional<std::string> to_unichr(std::uint32_t cid) const = 0;
  // Advance in text-space units (glyph units * 0.001).
  virtual double char_width(std::uint32_t cid) const = 0;
  virtual double default_width() const = 0;
  virtual const WidthMap& widths() const = 0;
  virtual std::optional<std::string> fontname() const = 0;
  virtual double hscale() const { return 0.001; }
  virtual bool is_vertical() const = 0;
  virtual CharDisp char_disp(std::uint32_t cid) const = 0;
  // Descent in text-space units.
  virtual double get_descent() const = 0;
};

using EncodingMapPtr = std::shared_ptr<const EncodingMap>;
using RefResolver = std::function<std::optional<PDFObject>(const PDFObjRef&)>;

// The /Differences of an encoding dictionary: codes 0 to 255 and glyph
// names, in order; other elements are left out.
std::vector<DiffEntry> differences_of(const PdfDict& encoding);

// How the /Differences of the font `spec` read their glyph names: a Type 3
// font's with the glyph list alone, any other's with TeX's names too.
DiffNames diff_names_for(const PdfDict& spec);

// Reads a /W array: "c [w1 w2 ...]" and "c1 c2 w" forms, for CIDs 0 to
// `max_cid` (entries past it are dropped as they are read, so an array
// of millions costs no more than one up to the bound).
WidthMap get_widths(std::span<const PDFObject> seq, const RefResolver* resolver = nullptr,
                    std::uint32_t max_cid = kMaxFontCid);
// Reads a /W2 array: "c [w1y vx vy w1y vx vy ...]" and "c1 c2 w1y vx vy"
// forms, as get_widths reads /W, for CIDs 0 to kMaxFontCid; a triple with
// an element that is not a number gives its CID no entry.
VerticalMap get_vertical_metrics(std::span<const PDFObject> seq);
// Reads a simple font's /Widths array: element i is the width of code
// first_char + i, for the first kMaxWidthsArrayEntries elements; elements
// that are not numbers give no width.
WidthMap get_simple_widths(const PdfArray& widths, std::uint32_t first_char);

using SharedWidths = std::shared_ptr<const WidthMap>;
using SharedVerticals = std::shared_ptr<const VerticalMap>;

// The arrays a font dictionary gives its widths in.
enum class WidthArray : std::uint8_t {
  W,       // a CID font's /W
  Widths,  // a simple font's /Widths, from its /FirstChar
};
// Reads one width array of a font as its kind is read: /W by get_widths,
// /Widths from `first_char` by get_simple_widths (both bounded).
WidthMap read_width_array(const PdfArray& array, WidthArray kind, std::uint32_t first_char);
// The table of one width array of a font dictionary: `value` is the entry
// as written (an array, or a reference to one), `first_char` the font's
// /FirstChar for /Widths (0 for /W). Null when it gives none.
using WidthTableOf = std::function<SharedWidths(const PDFObject& value, WidthArray kind, std::uint32_t first_char)>;
// The widths of a font dictionary: its /W, else (/W missing or giving no
// width) its /Widths. `table_of` reads each array, with read_width_array,
// from wherever its caller keeps it and shares it as its caller shares
// tables. Null when the dictionary has neither entry; an empty table when
// neither gives a width.
SharedWidths font_widths(const PdfDict& spec, const WidthTableOf& table_of);

// What one decoded ToUnicode stream gives a font whose codes go up to a
// given highest code. Immutable once read, so fonts built from one stream
// may share it.
struct ToUnicodeTable {
  // The map; null when the stream maps nothing.
  std::shared_ptr<const UnicodeMap> map;
  // The stream had bytes (an empty stream counts as no ToUnicode).
  bool present = false;
  // The map was cut at its entry limit (kMaxToUnicodeEntries).
  bool cut = false;
  // The collection whose CID-to-Unicode map the stream uses ("usecmap" of
  // an Adobe-X-UCS2 CMap), if any.
  std::optional<std::string> usecmap;
  // The memory the table holds (its map's included), set when it is read.
  std::size_t bytes = sizeof(ToUnicodeTable);
};
using SharedToUnicode = std::shared_ptr<const ToUnicodeTable>;

// Reads a decoded ToUnicode stream for a font whose codes go up to
// `max_code` (entries for higher codes are dropped as they are read).
ToUnicodeTable read_tounicode_table(ByteView data, std::uint32_t max_code);

// Tables a font takes from whoever builds it instead of reading them from
// its dictionary and its ToUnicode bytes: tables shared by the fonts built
// from one object. The font holds them by reference and lists them in
// shared_tables().
struct FontTables {
  // The widths, in place of /W and /Widths, when set (null: none).
  std::optional<SharedWidths> widths;
  // The vertical metrics, in place of /W2, when set (null: none).
  std::optional<SharedVerticals> verticals;
  // The ToUnicode table for the font's highest code, in place of the
  // ToUnicode bytes, when set; called once. Null: the font has none.
  std::function<SharedToUnicode(std::uint32_t max_code)> tounicode;
  // The CMap of a stream /Encoding (Type0 fonts), in place of reading the
  // stream's own data, when set; called once. Null: the font reads its
  // codes by the stream's CMapName, with no notice (a bare font).
  std::function<SharedEmbeddedCMap()> encoding_cmap;
  // How the font's notices name it ("/F1"); empty: by its fallback name.
  std::string label;
  // The object the font was read from, which its notices name beside the
  // label (0: none).
  std::uint32_t objid = 0;
  // What the font keeps alive beside its tables, so that the next font
  // built from the same object finds it in the document's registry (the
  // shared dictionary of a descendant font); none when null.
  std::shared_ptr<const void> keep;
};

// The /Encoding of a simple font that gives its codes their text: a name
// or a dictionary (also one written as a stream, read by its dictionary:
// object_dict). Null when there is none, or it is of another kind (a
// number, a reference left unresolved): the font then reads its codes as
// without an /Encoding.
const PDFObject* simple_font_encoding(const PdfDict& spec);

// Always made by the factories below, owned by a shared_ptr: whoever holds
// a plain pointer to a font can take a reference of its own
// (shared_from_this).
class PDFCIDFont final : public PDFFont, public std::enable_shared_from_this<PDFCIDFont> {
 public:
  // Builds the font of a font dictionary; never fails. `tounicode` is the
  // decoded ToUnicode stream (entries for codes the font cannot ask for
  // are dropped: above 0xFF when codes are single bytes, else above the
  // CMap's max_cid), `ttf` the embedded TrueType program,
  // `cid2unicode` a simple-font encoding map to use instead of /Encoding.
  // With `cmaps`, a predefined encoding CMap and the text of a character
  // collection's CIDs come from the data files found there; without them,
  // or for names no file is found for, the CJK CMaps are read as two-byte
  // codes and only Adobe-Japan1 has text (a built-in kana table).
  // A Type0 font whose /Encoding is a CMap stream reads it (see
  // read_embedded_cmap; from the stream's own data unless `tables` gives
  // what was read), and falls back to the stream's CMapName when it gives
  // no CMap. A simple font's /Encoding of another kind than a name or a
  // dictionary counts as absent. Both tell the pages that show text in the
  // font (show_notices). `tables` gives widths, a ToUnicode table or an
  // embedded CMap to take in place of reading them (see FontTables).
  static std::shared_ptr<const PDFCIDFont> new_with_ttf_and_cid2unicode(
      const PdfDict& spec, std::optional<ByteView> tounicode, std::optional<ByteView> ttf, bool is_type0,
      std::optional<std::string> fallback_fontname, EncodingMapPtr cid2unicode, const CMapSearch* cmaps = nullptr,
      const FontTables* tables = nullptr);
  static std::shared_ptr<const PDFCIDFont> create(const PdfDict& spec, std::optional<ByteView> tounicode = {}) {
    return new_with_ttf_and_cid2unicode(spec, tounicode, std::nullopt, false, std::nullopt, nullptr);
  }
  // The same font with another simple-font encoding map: its Unicode map
  // still comes first, code by code.
  std::shared_ptr<const PDFCIDFont> with_encoding(EncodingMapPtr cid2unicode) const;
  // Whether the Unicode map (the ToUnicode entries, or what stands in for
  // them) gives a text for every code from `first` to `last`; true when
  // `first` is past `last`.
  bool unicode_map_covers(std::uint32_t first, std::uint32_t last) const;
  // Whether the font read a ToUnicode stream that had bytes.
  bool has_tounicode() const { return tounicode_ && tounicode_->present; }

  // A table the font holds by reference with other fonts: `id` tells it
  // apart (its address), `bytes` is the memory it holds.
  struct SharedTable {
    const void* id = nullptr;
    std::size_t bytes = 0;
  };
  // The memory the font holds alone: itself and the tables it built.
  std::size_t own_bytes() const { return own_bytes_; }
  // The tables it was given (FontTables), at most four.
  std::vector<SharedTable> shared_tables() const;

  std::vector<std::uint32_t> decode(ByteView code) const {
    std::vector<std::uint32_t> out;
    decode_into(code, out);
    return out;
  }
  void decode_into(ByteView code, std::vector<std::uint32_t>& out) const;

  std::optional<std::string> to_unichr(std::uint32_t cid) const override;
  // The advance along the writing direction, text-space units: the width
  // (/W, /Widths, the standard metrics, /DW) of a horizontal font; the
  // vertical displacement of a vertical one (/W2's w1y, else /DW2's
  // second element, else -1000, times 0.001), negative down the page. A
  // vertical font's /W stays its horizontal width (widths()).
  double char_width(std::uint32_t cid) const override {
    return cid < low_widths_.size() ? low_widths_[cid] : looked_up_width(cid);
  }
  double default_width() const override { return default_width_; }
  const WidthMap& widths() const override { return *widths_; }
  std::optional<std::string> fontname() const override;
  bool is_vertical() const override { return vertical_; }
  CharDisp char_disp(std::uint32_t cid) const override;
  double get_descent() const override { return descent_; }
  // Glyph units to text space: 0.001, or a Type3 font's FontMatrix a.
  double hscale() const override { return glyph_scale_; }

  const DynCMap& cmap() const { return cmap_; }
  const std::optional<DynUnicodeMap>& unicode_map() const { return unicode_map_; }
  const EncodingMapPtr& cid2unicode() const { return cid2unicode_; }
  const std::optional<std::string>& basefont() const { return basefont_; }
  std::pair<std::optional<double>, double> default_disp() const { return default_disp_; }
  // What building the font met that the pages using it must report (a cut
  // ToUnicode map, an unreadable CMap data file); page 0, the interpreter
  // puts each on every page that selects the font.
  const PageNotices& notices() const { return notices_; }
  // What the pages that show text in the font must report (an /Encoding
  // of the wrong kind, an embedded CMap not read or cut); page 0, the
  // interpreter puts each on every page where a string is shown in it.
  const PageNotices& show_notices() const { return show_notices_; }

 private:
  PDFCIDFont() = default;
  // The one empty widths table fonts without widths share.
  static SharedWidths no_widths();
  // The advance from the widths, the standard metrics or the default (a
  // vertical font: from /W2 or the default).
  double looked_up_width(std::uint32_t cid) const;
  // The text of the Unicode map (and the collection map it uses), if any;
  // `*nul_only` is set when a map's entry for `cid` was U+0000 alone.
  std::optional<std::string> unicode_text(std::uint32_t cid, bool* nul_only = nullptr) const;

  DynCMap cmap_;
  std::optional<DynUnicodeMap> unicode_map_;
  // The collection map a ToUnicode CMap uses, under its own entries.
  std::shared_ptr<const UnicodeMap> used_unicode_map_;
  EncodingMapPtr cid2unicode_;
  // The ToUnicode table read (null: none was read), and whether it and
  // the widths were given (FontTables) rather than built by this font.
  SharedToUnicode tounicode_;
  bool tounicode_given_ = false;
  // The embedded encoding CMap read (null: none), and whether it was given.
  SharedEmbeddedCMap encoding_cmap_;
  bool encoding_cmap_given_ = false;
  // FontTables::keep.
  std::shared_ptr<const void> kept_;
  bool widths_given_ = false;
  std::size_t own_bytes_ = 0;
  bool vertical_ = false;
  double default_width_ = 1000;
  SharedWidths widths_ = no_widths();  // never null
  // A vertical font's /W2 (empty for a horizontal one); null: none.
  SharedVerticals verticals_;
  bool verticals_given_ = false;
  std::pair<std::optional<double>, double> default_disp_{std::nullopt, 0.0};
  double descent_ = -0.25;
  // Scale of /Widths, /W and the descriptor's Descent into text space. A
  // Type3 font's glyph space is set by its FontMatrix (a for advances, |d|
  // for heights); every other font's is 1000 units per text-space unit.
  double glyph_scale_ = 0.001;
  double glyph_vscale_ = 0.001;
  std::optional<std::string> basefont_;
  std::optional<std::string> fontname_;
  const FontMetrics* metrics_ = nullptr;  // standard metrics of basefont
  // looked_up_width of the codes below 256, filled when the font is built:
  // a simple font's every glyph, read once per glyph drawn.
  std::array<double, 256> low_widths_{};
  PageNotices notices_;
  PageNotices show_notices_;
};

// A fixed-metric font built from a width table.
class MockPdfFont final : public PDFFont {
 public:
  PdfDict descriptor;

  MockPdfFont(WidthMap widths, double default_width) : widths_(std::move(widths)), default_width_(default_width) {}

  std::optional<std::string> to_unichr(std::uint32_t cid) const override { return std::to_string(cid); }
  double char_width(std::uint32_t cid) const override {
    const std::optional<double>* w = widths_.find(cid);
    return (w && *w ? **w : default_width_) * 0.001;
  }
  double default_width() const override { return default_width_; }
  const WidthMap& widths() const override { return widths_; }
  std::optional<std::string> fontname() const override { return std::nullopt; }
  bool is_vertical() const override { return false; }
  CharDisp char_disp(std::uint32_t cid) const override { return CharDispHorizontal{char_width(cid)}; }
  double get_descent() const override { return 0.0; }

 private:
  WidthMap widths_;
  double default_width_;
};

}  // namespace marlven
