#include "font/pdffont.hpp"

#include <cmath>
#include <tuple>

#include "font/truetype.hpp"

namespace marlven {

namespace {

const PDFObject* get(const PdfDict& d, std::string_view key) { return d.get(key); }

std::optional<double> number(const PDFObject* o) {
  if (!o) return std::nullopt;
  if (auto* i = o->if_int()) return static_cast<double>(*i);
  if (auto* r = o->if_real()) return *r;
  return std::nullopt;
}

// Truncates toward zero; NaN and negatives give 0, values from 2^32 - 1 up
// give 4294967295.
std::uint32_t to_cid(const PDFObject& o) {
  if (auto* i = o.if_int()) {
    if (*i < 0) return 0;
    if (*i >= 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(*i);
  }
  const double d = *o.if_real();
  if (std::isnan(d) || d < 0) return 0;
  if (d >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(d);
}

// A name's text, or a string's bytes when they are valid UTF-8.
std::optional<std::string> name_or_utf8(const PDFObject* o) {
  if (!o) return std::nullopt;
  if (auto* n = o->if_name()) return *n;
  if (auto* s = o->if_string()) {
    std::string_view text = as_chars(*s);
    if (fontutil::is_valid_utf8(text)) return std::string(text);
  }
  return std::nullopt;
}

const PdfDict* nonempty_dict(const PDFObject* o) {
  if (!o) return nullptr;
  const PdfDict* d = object_dict(*o);
  return d && !d->empty() ? d : nullptr;
}

// How a font's notices name it: with the mark of its object (filled from
// the notice's object field, see kObjectHere) when it was read from one.
std::string notice_label(const FontTables* tables, const std::optional<std::string>& fallback_fontname) {
  if (tables && !tables->label.empty()) return with_object_mark(notice_quote(tables->label), tables->objid);
  return notice_quote(fallback_fontname ? "/" + *fallback_fontname : std::string("(unnamed)"));
}

// The object a font's notices name (0: none).
std::uint32_t notice_object(const FontTables* tables) { return tables ? tables->objid : 0; }

// The CMap a font's /Encoding name stands for: the predefined one, else
// an empty CMap of that name (its codes give no CID).
DynCMap cmap_from_name(const std::string& name, const CMapSearch* cmaps, CMapDataFailures* failures) {
  if (std::optional<DynCMap> known = predefined_cmap(name, cmaps, failures)) return std::move(*known);
  CMap cmap;
  cmap.set_attr("CMapName", name);
  cmap.set_vertical(CMapDB::is_vertical(name));
  return DynCMap(std::move(cmap));
}

// The CMap of the font's /Encoding: a predefined name, or an embedded CMap
// stream read with the CMaps it uses. A stream that gives no CMap (it
// cannot be decoded or maps no code) stands for its CMapName, and the
// font tells the pages that show its text (`notices`). `embedded` is set
// to what was read of a stream. Simple fonts read no stream (their codes
// are single bytes whatever the CMap).
DynCMap get_cmap_from_spec(const PdfDict& spec, bool is_type0, const CMapSearch* cmaps, CMapDataFailures* failures,
                           const FontTables* tables, const std::string& label, SharedEmbeddedCMap& embedded,
                           PageNotices& notices) {
  std::optional<std::string> name;
  if (const PDFObject* enc = get(spec, "Encoding")) {
    if (auto* n = enc->if_name()) {
      name = *n;
    } else if (auto* s = enc->if_stream()) {
      name = name_or_utf8(s->get("CMapName"));
      if (is_type0) {
        if (tables && tables->encoding_cmap) {
          embedded = tables->encoding_cmap();
        } else {
          const EmbeddedCMapSource source{held_stream_bytes, {}, cmaps};
          embedded = std::make_shared<const EmbeddedCMap>(read_embedded_cmap(*s, s->objid.value_or(0), source));
        }
      }
      if (embedded) {
        if (embedded->cut)
          notices.push_back(
              PageNotice{NoticeKind::EmbeddedCMapCut, 0, kMaxEmbeddedCMapEntries, label, notice_object(tables)});
        if (embedded->too_deep) {
          notices.push_back(PageNotice{NoticeKind::UseCMapDepth, 0, kMaxUseCMapDepth, label, notice_object(tables)});
        }
        if (failures) failures->insert(failures->end(), embedded->failures.begin(), embedded->failures.end());
        if (embedded->cmap) return DynCMap(embedded->cmap);
        if (!name) name = embedded->name;
        notices.push_back(
            PageNotice{NoticeKind::EmbeddedCMapUnread, 0, 0,
                       label + ": its embedded CMap " + embedded->failure +
                           (name ? "; its codes are read by the CMap's name /" + notice_quote(*name) + " alone"
                                 : "; its codes give no text"),
                       notice_object(tables)});
      }
    }
  }
  if (!name) return DynCMap(CMap());
  return cmap_from_name(*name, cmaps, failures);
}

// The kind of an /Encoding a simple font cannot use, as its notice says it.
std::string unusable_encoding_kind(const PDFObject& enc) {
  if (enc.if_int() || enc.if_real()) return "a number";
  if (const PDFObjRef* ref = enc.if_ref()) {
    return "a reference to a missing object (" + std::to_string(ref->objid) + " " + std::to_string(ref->genno) + " R)";
  }
  return "neither a name nor a dictionary";
}

// The collection "Adobe-X" of a CMap text that uses "/Adobe-X-UCS2".
std::optional<std::string> usecmap_collection(std::string_view text) {
  const std::size_t use = text.find("usecmap");
  if (use == std::string_view::npos) return std::nullopt;
  const std::size_t slash = text.rfind('/', use);
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = fontutil::trim_space(text.substr(slash + 1, use - slash - 1));
  static constexpr std::string_view kSuffix = "-UCS2";
  if (!name.starts_with("Adobe-") || !name.ends_with(kSuffix) || name.size() > 64) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  return std::string(name);
}

std::optional<std::string> get_cidcoding(const PdfDict& spec) {
  const PdfDict* info = nonempty_dict(get(spec, "CIDSystemInfo"));
  if (!info) return std::nullopt;
  const PDFObject* reg = info->get("Registry");
  const PDFObject* ord = info->get("Ordering");
  if (!reg || !ord || !reg->if_string() || !ord->if_string()) return std::nullopt;
  std::string out(fontutil::trim_space(as_chars(*reg->if_string())));
  out += '-';
  out += fontutil::trim_space(as_chars(*ord->if_string()));
  return out;
}

bool is_type3(const PdfDict& spec) {
  const PDFObject* sub = get(spec, "Subtype");
  return sub && sub->if_name() && *sub->if_name() == "Type3";
}

EncodingMapPtr build_cid2unicode(const PdfDict& spec) {
  const PDFObject* enc = simple_font_encoding(spec);
  if (!enc) return std::make_shared<const EncodingMap>(EncodingDB::get_encoding("StandardEncoding"));
  if (auto* n = enc->if_name()) return std::make_shared<const EncodingMap>(EncodingDB::get_encoding(*n));
  const PdfDict& d = *object_dict(*enc);
  std::string base = "StandardEncoding";
  if (const PDFObject* b = d.get("BaseEncoding"); b && b->if_name()) base = *b->if_name();
  std::vector<DiffEntry> diffs = differences_of(d);
  return std::make_shared<const EncodingMap>(
      EncodingDB::get_encoding(base, diffs.empty() ? nullptr : &diffs, diff_names_for(spec)));
}

// A Type3 font's FontMatrix scales (a, |d|), when it is six finite numbers
// with a and d non-zero; nothing otherwise (the font keeps 0.001).
std::optional<std::pair<double, double>> type3_glyph_scale(const PdfDict& spec) {
  if (!is_type3(spec)) return std::nullopt;
  const PDFObject* fm = get(spec, "FontMatrix");
  const PdfArray* arr = fm ? fm->if_array() : nullptr;
  if (!arr || arr->size() != 6) return std::nullopt;
  double m[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const std::optional<double> v = number(&(*arr)[i]);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    m[i] = *v;
  }
  if (m[0] == 0 || m[3] == 0) return std::nullopt;
  return std::pair{m[0], std::fabs(m[3])};
}

// The encoding of a Symbol or Zapf Dingbats font that is not embedded and
// has no usable /Encoding: the font's built-in encoding, not
// StandardEncoding, is its base. An /Encoding naming one of the standard
// encodings, or a dictionary with such a BaseEncoding, keeps its meaning
// (Differences there read the dingbats' glyph names too); a dictionary
// without one applies its Differences over the built-in encoding; anything
// else (none, an unknown name, a value of another kind) gives the built-in
// encoding alone. Null for every other font, and where the font's own
// encoding plays no part.
EncodingMapPtr symbolic_builtin_encoding(const PdfDict& spec) {
  const PDFObject* sub = get(spec, "Subtype");
  const std::string* subtype = sub ? sub->if_name() : nullptr;
  if (subtype && (*subtype == "Type3" || *subtype == "Type0")) return nullptr;
  const std::optional<std::string> base = name_or_utf8(get(spec, "BaseFont"));
  const std::optional<SymbolicFont> font = base ? standard_symbolic_font(*base) : std::nullopt;
  if (!font) return nullptr;
  if (const PdfDict* descriptor = nonempty_dict(get(spec, "FontDescriptor"))) {
    for (std::string_view program : {"FontFile", "FontFile2", "FontFile3"}) {
      if (descriptor->get(program)) return nullptr;
    }
  }
  auto is_standard = [](const std::string& name) {
    return name == "StandardEncoding" || name == "MacRomanEncoding" || name == "WinAnsiEncoding" ||
           name == "PDFDocEncoding";
  };
  std::vector<DiffEntry> diffs;
  std::string_view standard_base;
  if (const PDFObject* enc = get(spec, "Encoding")) {
    if (const std::string* name = enc->if_name(); name && is_standard(*name)) return nullptr;
    if (const PdfDict* d = object_dict(*enc)) {
      diffs = differences_of(*d);
      if (const PDFObject* b = d->get("BaseEncoding"); b && b->if_name() && is_standard(*b->if_name())) {
        if (*font != SymbolicFont::ZapfDingbats || diffs.empty()) return nullptr;
        standard_base = *b->if_name();
      }
    }
  }
  return std::make_shared<const EncodingMap>(
      EncodingDB::get_symbolic_encoding(*font, diffs.empty() ? nullptr : &diffs, diff_names_for(spec), standard_base));
}

}  // namespace

const PDFObject* simple_font_encoding(const PdfDict& spec) {
  const PDFObject* enc = spec.get("Encoding");
  return enc && (enc->if_name() || object_dict(*enc)) ? enc : nullptr;
}

DiffNames diff_names_for(const PdfDict& spec) {
  return is_type3(spec) ? DiffNames::GlyphListOnly : DiffNames::GlyphListThenTex;
}

std::vector<DiffEntry> differences_of(const PdfDict& encoding) {
  std::vector<DiffEntry> diffs;
  if (const PDFObject* arr = encoding.get("Differences"); arr && arr->if_array()) {
    for (const PDFObject& e : *arr->if_array()) {
      if (auto* i = e.if_int()) {
        if (*i >= 0 && *i <= 255) diffs.push_back(DiffEntry::code(static_cast<std::uint8_t>(*i)));
      } else if (auto* n = e.if_name()) {
        diffs.push_back(DiffEntry::name(*n));
      }
    }
  }
  return diffs;
}

WidthMap get_widths(std::span<const PDFObject> seq, const RefResolver* resolver, std::uint32_t max_cid) {
  WidthMap::Builder out;
  // Numbers waiting for their form to complete (kept by value: a resolved
  // object lives only for its own step).
  PDFObject stack[3];
  std::size_t depth = 0;
  for (const PDFObject& raw : seq) {
    std::optional<PDFObject> resolved;
    const PDFObject* o = &raw;
    if (auto* ref = raw.if_ref()) {
      if (resolver && *resolver) resolved = (*resolver)(*ref);
      if (!resolved) resolved.emplace();
      o = &*resolved;
    }
    if (o->if_int() || o->if_real()) {
      stack[depth++] = *o;
      if (depth == 3) {
        out.set_range(to_cid(stack[0]), std::min(to_cid(stack[1]), max_cid), *number(&stack[2]));
        depth = 0;
      }
    } else if (auto* arr = o->if_array()) {
      if (depth == 0) continue;
      std::uint64_t cid = to_cid(stack[depth - 1]);
      for (const PDFObject& e : *arr) {
        if (cid > max_cid) break;
        if (auto w = number(&e)) out.set(static_cast<std::uint32_t>(cid), *w);
        ++cid;
      }
      depth = 0;
    }
  }
  return std::move(out).build();
}

VerticalMap get_vertical_metrics(std::span<const PDFObject> seq) {
  VerticalMap::Builder out;
  // Numbers waiting for a "c1 c2 w1y vx vy" entry to complete.
  PDFObject stack[5];
  std::size_t depth = 0;
  for (const PDFObject& o : seq) {
    if (o.if_int() || o.if_real()) {
      stack[depth++] = o;
      if (depth == 5) {
        out.set_range(to_cid(stack[0]), std::min(to_cid(stack[1]), kMaxFontCid),
                      VerticalMetrics{*number(&stack[2]), *number(&stack[3]), *number(&stack[4])});
        depth = 0;
      }
    } else if (auto* arr = o.if_array()) {
      if (depth == 0) continue;
      std::uint64_t cid = to_cid(stack[depth - 1]);
      for (std::size_t i = 0; i + 3 <= arr->size() && cid <= kMaxFontCid; i += 3, ++cid) {
        const std::optional<double> w1y = number(&(*arr)[i]), vx = number(&(*arr)[i + 1]), vy = number(&(*arr)[i + 2]);
        if (w1y && vx && vy) out.set(static_cast<std::uint32_t>(cid), VerticalMetrics{*w1y, *vx, *vy});
      }
      depth = 0;
    }
  }
  return std::move(out).build();
}

WidthMap get_simple_widths(const PdfArray& widths, std::uint32_t first_char) {
  WidthMap::Builder out;
  std::uint32_t i = 0;
  for (const PDFObject& e : widths) {
    if (i == kMaxWidthsArrayEntries) break;
    if (auto v = number(&e)) out.set(first_char + i, *v);
    ++i;
  }
  return std::move(out).build();
}

WidthMap read_width_array(const PdfArray& array, WidthArray kind, std::uint32_t first_char) {
  return kind == WidthArray::W ? get_widths(array) : get_simple_widths(array, first_char);
}

SharedWidths font_widths(const PdfDict& spec, const WidthTableOf& table_of) {
  const auto entry = [&spec](std::string_view key) {
    const PDFObject* o = spec.get(key);
    return o && (o->if_ref() || o->if_array()) ? o : nullptr;
  };
  SharedWidths out;
  if (const PDFObject* w = entry("W")) out = table_of(*w, WidthArray::W, 0);
  if (out && !out->empty()) return out;
  if (const PDFObject* widths = entry("Widths")) {
    std::uint32_t first_char = 0;
    if (const PDFObject* fc = spec.get("FirstChar"); fc && fc->if_int()) {
      first_char = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*fc->if_int()));
    }
    if (SharedWidths simple = table_of(*widths, WidthArray::Widths, first_char)) out = std::move(simple);
  }
  return out;
}

ToUnicodeTable read_tounicode_table(ByteView data, std::uint32_t max_code) {
  ToUnicodeTable out;
  out.present = !data.empty();
  if (!out.present) return out;
  ToUnicodeLimits limits;
  limits.max_code = max_code;
  ToUnicodeReport report;
  UnicodeMap m = parse_tounicode_cmap(data, limits, &report);
  out.cut = report.cut;
  out.usecmap = usecmap_collection(as_chars(data));
  if (!m.is_empty()) out.map = std::make_shared<const UnicodeMap>(std::move(m));
  out.bytes += (out.map ? out.map->bytes() : 0) + (out.usecmap ? out.usecmap->capacity() : 0);
  return out;
}

std::shared_ptr<const PDFCIDFont> PDFCIDFont::new_with_ttf_and_cid2unicode(
    const PdfDict& spec, std::optional<ByteView> tounicode, std::optional<ByteView> ttf, bool is_type0,
    std::optional<std::string> fallback_fontname, EncodingMapPtr cid2unicode, const CMapSearch* cmaps,
    const FontTables* tables) {
  std::shared_ptr<PDFCIDFont> font(new PDFCIDFont());
  CMapDataFailures failures;
  const std::string label = notice_label(tables, fallback_fontname);
  font->cmap_ =
      get_cmap_from_spec(spec, is_type0, cmaps, &failures, tables, label, font->encoding_cmap_, font->show_notices_);
  font->encoding_cmap_given_ = tables && tables->encoding_cmap && font->encoding_cmap_;
  if (tables) font->kept_ = tables->keep;
  font->vertical_ = font->cmap_.is_vertical();
  const std::optional<std::string> cidcoding = get_cidcoding(spec);
  if (!is_type0) {
    // An /Encoding of a kind no simple font can use is read as absent.
    const PDFObject* enc = get(spec, "Encoding");
    if (!cid2unicode && enc && !enc->is_null() && !simple_font_encoding(spec)) {
      font->show_notices_.push_back(PageNotice{NoticeKind::EncodingIgnored, 0, 0,
                                               label + ": its /Encoding is " + unusable_encoding_kind(*enc),
                                               notice_object(tables)});
    }
    // A symbolic standard font's own encoding stands in for the
    // StandardEncoding base an encoding map given or built from /Encoding
    // would have: where it applies, that map is not built.
    if (EncodingMapPtr symbolic = symbolic_builtin_encoding(spec)) {
      font->cid2unicode_ = std::move(symbolic);
    } else {
      font->cid2unicode_ = cid2unicode ? std::move(cid2unicode) : build_cid2unicode(spec);
    }
  }

  // The bytes of a Unicode map the font builds for itself (from its
  // ToUnicode map and embedded CMap, its TrueType program, or the built-in
  // kana table).
  std::size_t own_map_bytes = 0;
  SharedToUnicode table;
  const std::uint32_t max_code = font->cid2unicode_ ? 0xFFu : font->cmap_.max_cid();
  if (tables && tables->tounicode) {
    table = tables->tounicode(max_code);
    font->tounicode_given_ = table != nullptr;
  } else if (tounicode && !tounicode->empty()) {
    table = std::make_shared<const ToUnicodeTable>(read_tounicode_table(*tounicode, max_code));
  }
  font->tounicode_ = table;
  if (table && table->present) {
    if (table->cut) {
      const PDFObject* base = get(spec, "BaseFont");
      const std::string* base_name = base ? base->if_name() : nullptr;
      font->notices_.push_back(
          PageNotice{NoticeKind::ToUnicodeCut, 0, kMaxToUnicodeEntries, base_name ? *base_name : "(unnamed)"});
    }
    // A ToUnicode CMap that uses a predefined collection's CID-to-UCS2 map
    // gives that collection's text for the CIDs it leaves out.
    if (cmaps && table->usecmap) {
      font->used_unicode_map_ = cached_collection_unicode_map(*cmaps, *table->usecmap, font->vertical_, &failures);
    }
    if (table->map) {
      // An embedded CMap that gives codes CIDs of their own: the codes'
      // text is filed by CID.
      std::optional<UnicodeMap> by_cid;
      if (font->encoding_cmap_ && font->encoding_cmap_->cmap) {
        bool too_many = false;
        by_cid = code_text_by_cid(*font->encoding_cmap_->cmap, *table->map, &too_many);
        if (too_many) {
          font->show_notices_.push_back(
              PageNotice{NoticeKind::ToUnicodeByCid, 0, kMaxEmbeddedCMapTextCodes, label, notice_object(tables)});
        }
      }
      if (by_cid) {
        own_map_bytes += by_cid->bytes();
        font->unicode_map_.emplace(std::move(*by_cid));
      } else {
        font->unicode_map_.emplace(table->map);
      }
    } else if (font->used_unicode_map_) {
      font->unicode_map_.emplace(std::move(font->used_unicode_map_));
      font->used_unicode_map_ = nullptr;
    }
  }
  if (!font->unicode_map_) {
    const PDFObject* tu = get(spec, "ToUnicode");
    const std::string* tu_name = tu ? tu->if_name() : nullptr;
    if (tu_name &&
        (*tu_name == "Identity" || (tu_name->size() > 8 && tu_name->find("Identity") != std::string::npos))) {
      font->unicode_map_.emplace(IdentityUnicodeMap{});
    } else if (cidcoding && (*cidcoding == "Adobe-Identity" || *cidcoding == "Adobe-UCS") && ttf) {
      if (auto m = create_unicode_map_from_ttf(*ttf)) {
        own_map_bytes += m->bytes();
        font->unicode_map_.emplace(std::move(*m));
      }
    } else if (cidcoding) {
      std::shared_ptr<const UnicodeMap> collection;
      if (cmaps) collection = cached_collection_unicode_map(*cmaps, *cidcoding, font->vertical_, &failures);
      if (collection) {
        font->unicode_map_.emplace(std::move(collection));
      } else if (*cidcoding == "Adobe-Japan1") {
        UnicodeMap jis = create_jis_unicode_map();
        own_map_bytes += jis.bytes();
        font->unicode_map_.emplace(std::move(jis));
      }
    }
  }
  for (std::string& f : failures)
    font->notices_.push_back(PageNotice{NoticeKind::CMapDataUnreadable, 0, 0, std::move(f)});

  // Widths: given, else read from the dictionary's own arrays.
  if (tables && tables->widths) {
    if (*tables->widths) font->widths_ = *tables->widths;
    font->widths_given_ = true;
  } else {
    SharedWidths widths =
        font_widths(spec, [](const PDFObject& value, WidthArray kind, std::uint32_t first_char) -> SharedWidths {
          const PdfArray* array = value.if_array();
          if (!array) return nullptr;
          return std::make_shared<const WidthMap>(read_width_array(*array, kind, first_char));
        });
    if (widths && !widths->empty()) font->widths_ = std::move(widths);
  }

  // A vertical font's displacements: /W2 (only a vertical font reads it).
  if (font->vertical_) {
    if (tables && tables->verticals) {
      font->verticals_ = *tables->verticals;
      font->verticals_given_ = font->verticals_ != nullptr;
    } else if (const PDFObject* w2 = get(spec, "W2"); w2 && w2->if_array()) {
      VerticalMap verticals = get_vertical_metrics(*w2->if_array());
      if (!verticals.empty()) font->verticals_ = std::make_shared<const VerticalMap>(std::move(verticals));
    }
  }

  const PDFObject* dw2 = get(spec, "DW2");
  const PdfArray* dw2_arr = dw2 ? dw2->if_array() : nullptr;
  if (dw2_arr && dw2_arr->size() < 2) dw2_arr = nullptr;
  if (!font->vertical_) {
    font->default_width_ = number(get(spec, "DW")).value_or(1000.0);
    font->default_disp_ = {std::nullopt, 0.0};
  } else {
    font->default_width_ = dw2_arr ? number(&(*dw2_arr)[1]).value_or(-1000.0) : -1000.0;
    font->default_disp_ = {std::nullopt, dw2_arr ? number(&(*dw2_arr)[0]).value_or(880.0) : 880.0};
  }

  const auto type3_scale = type3_glyph_scale(spec);
  if (type3_scale) std::tie(font->glyph_scale_, font->glyph_vscale_) = *type3_scale;
  const PdfDict* descriptor = nonempty_dict(get(spec, "FontDescriptor"));
  if (descriptor) {
    if (auto d = number(descriptor->get("Descent")))
      font->descent_ = type3_scale ? *d * font->glyph_vscale_ : *d / 1000.0;
  }
  font->basefont_ = name_or_utf8(get(spec, "BaseFont"));
  if (descriptor) font->fontname_ = name_or_utf8(descriptor->get("FontName"));
  if (!font->fontname_) font->fontname_ = font->basefont_ ? font->basefont_ : std::move(fallback_fontname);
  if (font->basefont_) font->metrics_ = get_font_metrics(*font->basefont_);
  for (std::uint32_t cid = 0; cid < font->low_widths_.size(); ++cid)
    font->low_widths_[cid] = font->looked_up_width(cid);
  font->own_bytes_ = sizeof(PDFCIDFont) + own_map_bytes;
  if (!font->widths_given_) font->own_bytes_ += font->widths_->bytes();
  if (font->tounicode_ && !font->tounicode_given_) font->own_bytes_ += font->tounicode_->bytes;
  if (font->encoding_cmap_ && !font->encoding_cmap_given_) font->own_bytes_ += font->encoding_cmap_->bytes;
  if (font->verticals_ && !font->verticals_given_) font->own_bytes_ += font->verticals_->bytes();
  for (const auto& name : {font->basefont_, font->fontname_}) {
    if (name) font->own_bytes_ += name->capacity();
  }
  return font;
}

SharedWidths PDFCIDFont::no_widths() {
  // Never destroyed: worker threads may still read it while the process
  // exits.
  static const SharedWidths* const empty = new SharedWidths(std::make_shared<const WidthMap>());
  return *empty;
}

std::vector<PDFCIDFont::SharedTable> PDFCIDFont::shared_tables() const {
  std::vector<SharedTable> out;
  if (widths_given_ && !widths_->empty()) out.push_back({widths_.get(), widths_->bytes()});
  if (tounicode_given_) out.push_back({tounicode_.get(), tounicode_->bytes});
  if (encoding_cmap_given_) out.push_back({encoding_cmap_.get(), encoding_cmap_->bytes});
  if (verticals_given_) out.push_back({verticals_.get(), verticals_->bytes()});
  return out;
}

void PDFCIDFont::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  if (cid2unicode_) {
    out.insert(out.end(), code.begin(), code.end());
    return;
  }
  cmap_.decode_into(code, out);
}

std::shared_ptr<const PDFCIDFont> PDFCIDFont::with_encoding(EncodingMapPtr cid2unicode) const {
  std::shared_ptr<PDFCIDFont> font(new PDFCIDFont(*this));
  font->cid2unicode_ = std::move(cid2unicode);
  return font;
}

std::optional<std::string> PDFCIDFont::unicode_text(std::uint32_t cid, bool* nul_only) const {
  if (unicode_map_) {
    if (auto text = unicode_map_->get_unichr(cid, nul_only)) return text;
    if (used_unicode_map_) {
      if (auto text = used_unicode_map_->get_unichr(cid, nul_only)) return text;
    }
  }
  return std::nullopt;
}

bool PDFCIDFont::unicode_map_covers(std::uint32_t first, std::uint32_t last) const {
  for (std::uint64_t cid = first; cid <= last; ++cid) {
    if (!unicode_text(static_cast<std::uint32_t>(cid))) return false;
  }
  return true;
}

std::optional<std::string> PDFCIDFont::to_unichr(std::uint32_t cid) const {
  bool nul_only = false;
  if (auto text = unicode_text(cid, &nul_only)) return text;
  if (cid2unicode_ && cid < 256) {
    if (const std::string* text = cid2unicode_->get(static_cast<std::uint8_t>(cid))) return *text;
  }
  // A code the ToUnicode map gave U+0000 has no text, but is not unknown.
  if (nul_only) return std::string();
  return std::nullopt;
}

double PDFCIDFont::looked_up_width(std::uint32_t cid) const {
  if (vertical_) {
    // The advance down the page, never the horizontal width.
    if (const VerticalMetrics* v = verticals_ ? verticals_->find(cid) : nullptr) return v->w1y * 0.001;
    return default_width_ * 0.001;
  }
  if (const std::optional<double>* w = widths_->find(cid); w && *w) return **w * glyph_scale_;
  if (metrics_ && fontutil::is_scalar(cid)) {
    if (auto w = metrics_->width(static_cast<char32_t>(cid))) return *w * 0.001;
  }
  return default_width_ * 0.001;
}

std::optional<std::string> PDFCIDFont::fontname() const { return fontname_ ? fontname_ : basefont_; }

CharDisp PDFCIDFont::char_disp(std::uint32_t cid) const {
  if (!vertical_) return CharDispHorizontal{char_width(cid)};
  if (const VerticalMetrics* v = verticals_ ? verticals_->find(cid) : nullptr) return CharDispVertical{v->vx, v->vy};
  return CharDispVertical{default_disp_.first, default_disp_.second};
}

}  // namespace marlven
