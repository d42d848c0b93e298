#include "interp/resources.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "font/embedded_encoding.hpp"
#include "interp/content_lexer.hpp"
#include "model/limits.hpp"
#include "parser/lexer.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// A value that may be a reference, followed through the document. Null
// when the value is missing, or a reference with no document or that fails
// to resolve; `holder` keeps a resolved object alive.
const PDFObject* resolved(const PDFObject* value, const PDFDocument* doc, SharedObject& holder) {
  if (!value || !value->if_ref()) return value;
  if (!doc) return nullptr;
  auto r = doc->resolve_shared(*value);
  if (!r) return nullptr;
  holder = std::move(*r);
  return holder.get();
}

const PdfDict* resolved_dict(const PDFObject* value, const PDFDocument* doc, SharedObject& holder) {
  const PDFObject* o = resolved(value, doc, holder);
  return o ? object_dict(*o) : nullptr;
}

// The bytes of a value that should be a stream: decoded through the
// document, or without one the stream's own data (decoded when present,
// else raw).
std::optional<Bytes> stream_bytes(const PDFObject* value, const PDFDocument* doc) {
  SharedObject holder;
  const PDFObject* o = resolved(value, doc, holder);
  const PDFStream* s = o ? o->if_stream() : nullptr;
  if (!s) return std::nullopt;
  if (doc) {
    auto r = doc->decode_stream(*s);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  if (const Bytes* d = s->get_data()) return *d;
  const ByteView raw = s->get_rawdata();
  return Bytes(raw.begin(), raw.end());
}

std::optional<ByteView> view_of(const std::optional<Bytes>& b) {
  if (!b) return std::nullopt;
  return ByteView(*b);
}

// The font descriptor's embedded Type 1 or CFF program, decoded: FontFile,
// or FontFile3 whose Subtype is Type1C.
std::optional<std::pair<EmbeddedProgram, Bytes>> embedded_program(const PdfDict& spec, const PDFDocument* doc) {
  SharedObject holder;
  const PdfDict* descriptor = resolved_dict(spec.get("FontDescriptor"), doc, holder);
  if (!descriptor) return std::nullopt;
  if (const PDFObject* ff = descriptor->get("FontFile")) {
    if (auto bytes = stream_bytes(ff, doc)) return std::pair{EmbeddedProgram::Type1, std::move(*bytes)};
  }
  if (const PDFObject* ff3 = descriptor->get("FontFile3")) {
    SharedObject stream_holder;
    const PDFObject* o = resolved(ff3, doc, stream_holder);
    const PDFStream* s = o ? o->if_stream() : nullptr;
    const PDFObject* sub = s ? s->get("Subtype") : nullptr;
    if (sub && sub->if_name() && *sub->if_name() == "Type1C") {
      if (auto bytes = stream_bytes(o, doc)) return std::pair{EmbeddedProgram::Cff, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

// The encoding of a simple font built on the built-in encoding of its
// embedded program, when the font takes its base from there: its
// /Encoding (resolved already) is missing, or a dictionary without a
// BaseEncoding name. None when the font has no such program, or the
// program declares StandardEncoding.
EncodingMapPtr builtin_based_encoding(const PdfDict& spec, const PDFDocument* doc, std::size_t& program_bytes) {
  const PDFObject* enc = simple_font_encoding(spec);
  const PdfDict* enc_dict = enc ? object_dict(*enc) : nullptr;
  if (enc && !enc_dict) return nullptr;
  if (enc_dict) {
    const PDFObject* base = enc_dict->get("BaseEncoding");
    if (base && base->if_name()) return nullptr;
  }
  auto program = embedded_program(spec, doc);
  if (!program) return nullptr;
  program_bytes += program->second.size();
  std::optional<EncodingMap> builtin = embedded_encoding(program->first, program->second);
  if (!builtin) return nullptr;
  // Codes the program leaves without a glyph keep StandardEncoding's text:
  // they draw nothing of their own, yet optimisers that merge subsets
  // point several fonts at one program, and their text is then shown
  // through codes that program lacks.
  EncodingMap map = EncodingDB::get_encoding("StandardEncoding");
  for (int code = 0; code < 256; ++code) {
    if (const std::string* text = builtin->get(static_cast<std::uint8_t>(code))) {
      map.set(static_cast<std::uint8_t>(code), *text);
    }
  }
  if (enc_dict) apply_differences(map, differences_of(*enc_dict));
  return std::make_shared<const EncodingMap>(std::move(map));
}

// The codes a simple font declares widths for: FirstChar to LastChar,
// kept to 0..255; a missing or non-integer bound stands for 0 or 255.
std::pair<std::uint32_t, std::uint32_t> declared_codes(const PdfDict& spec) {
  auto bound = [&](std::string_view key, std::int64_t fallback) {
    const PDFObject* o = spec.get(key);
    const std::int64_t v = o && o->if_int() ? *o->if_int() : fallback;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 255));
  };
  return {bound("FirstChar", 0), bound("LastChar", 255)};
}

// Replaces a reference under `key` by a copy of the object it resolves to.
void resolve_entry(PdfDict& spec, std::string_view key, const PDFDocument* doc) {
  PDFObject* v = spec.get(key);
  if (!v || !v->if_ref() || !doc) return;
  if (auto r = doc->resolve_shared(*v)) *v = **r;
}

struct ParmsWalk {
  const PDFDocument& doc;
  std::vector<std::uint32_t> chain;  // objects being resolved, outermost first
  std::size_t nodes = 0;
};

// Takes the objects inside `o` (array elements, dictionary and stream
// dictionary values, at every level) from `budget`; false, with the budget
// left as it was, when they need more than it holds. Resolved objects are
// copied into the result only when they fit, so that the copies of one
// walk hold at most kMaxDecodeParmsNodes objects however large the
// objects they come from.
bool take_nodes(const PDFObject& o, std::size_t& budget) {
  std::size_t left = budget;
  std::vector<const PDFObject*> todo{&o};
  while (!todo.empty()) {
    const PDFObject* cur = todo.back();
    todo.pop_back();
    const PdfDict* dict = cur->if_dict();
    if (const PDFStream* st = cur->if_stream()) dict = &st->attrs;
    const std::size_t n = cur->if_array() ? cur->if_array()->size() : dict ? dict->size() : 0;
    if (n > left) return false;
    left -= n;
    if (const PdfArray* a = cur->if_array()) {
      for (const PDFObject& e : *a) todo.push_back(&e);
    } else if (dict) {
      for (const auto& e : *dict) todo.push_back(&e.second);
    }
  }
  budget = left;
  return true;
}

PDFObject walk_decode_parms(PDFObject obj, ParmsWalk& w, std::size_t depth) {
  if (w.nodes >= kMaxDecodeParmsNodes) return obj;
  ++w.nodes;
  std::size_t budget = kMaxDecodeParmsNodes - w.nodes;
  if (const PDFObjRef* ref = obj.if_ref()) {
    if (depth >= kMaxDecodeParmsDepth) return obj;
    if (std::find(w.chain.begin(), w.chain.end(), ref->objid) != w.chain.end()) return obj;
    auto r = w.doc.resolve_shared(obj);
    if (!r || !take_nodes(**r, budget)) return obj;
    w.nodes = kMaxDecodeParmsNodes - budget;
    const std::uint32_t objid = ref->objid;
    w.chain.push_back(objid);
    PDFObject out = walk_decode_parms(**r, w, depth + 1);
    w.chain.pop_back();
    return out;
  }
  if (PdfDict* d = obj.if_dict()) {
    if (PDFObject* g = d->get("JBIG2Globals"); g && g->if_ref()) {
      auto r = w.doc.resolve_shared(*g);
      if (r && take_nodes(**r, budget)) {
        w.nodes = kMaxDecodeParmsNodes - budget;
        *g = **r;
      }
    }
    return obj;
  }
  if (PdfArray* a = obj.if_array()) {
    if (depth >= kMaxDecodeParmsDepth) return obj;
    for (PDFObject& e : *a) e = walk_decode_parms(std::move(e), w, depth + 1);
  }
  return obj;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The bytes a dictionary key was read from: each character U+0000 to
// U+00FF is the byte of its code (the inverse of name_from_bytes). Other
// characters, in keys not read from a file, keep their UTF-8 bytes.
Bytes key_bytes(std::string_view key) {
  Bytes out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(key[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < key.size() && (static_cast<std::uint8_t>(key[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<std::uint8_t>(((c & 0x1F) << 6) | (static_cast<std::uint8_t>(key[i + 1]) & 0x3F)));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_jbig2_name(const PDFObject& o) {
  const std::string* n = o.if_name();
  static constexpr std::string_view kJbig2 = "JBIG2Decode";
  return n && n->size() == kJbig2.size() && std::equal(n->begin(), n->end(), kJbig2.begin(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

}  // namespace

std::string actual_text_of(ByteView bytes) { return make_compat_str(decode_text(bytes, Utf8Mark::Read)); }

std::optional<Bytes> extract_tounicode(const PdfDict& spec, const PDFDocument* doc) {
  return stream_bytes(spec.get("ToUnicode"), doc);
}

std::optional<Bytes> extract_fontfile2(const PdfDict& spec, const PDFDocument* doc) {
  SharedObject holder;
  const PdfDict* descriptor = resolved_dict(spec.get("FontDescriptor"), doc, holder);
  if (!descriptor) return std::nullopt;
  return stream_bytes(descriptor->get("FontFile2"), doc);
}

std::optional<PdfDict> get_descendant_font_spec(const PdfDict& spec, const PDFDocument* doc) {
  SharedObject holder;
  const PDFObject* fonts = resolved(spec.get("DescendantFonts"), doc, holder);
  const PdfArray* arr = fonts ? fonts->if_array() : nullptr;
  if (!arr || arr->empty()) return std::nullopt;
  SharedObject first_holder;
  const PdfDict* first = resolved_dict(&arr->front(), doc, first_holder);
  if (!first) return std::nullopt;
  return *first;
}

namespace {

// Where the dictionary a font is built from lives: the object that holds
// it (0 when it is not known: given directly, or without a document), and
// whether it is that object itself or the first descendant of a Type0 font
// written inside it (inline in the font, or in a DescendantFonts array
// object).
struct SpecSource;
std::optional<SharedWidths> shared_widths(const PdfDict& spec, const SpecSource& source, const PDFDocument& doc);
std::optional<SharedVerticals> shared_verticals(const PdfDict& spec, const SpecSource& source, const PDFDocument& doc);
PdfDict font_spec_copy(const PdfDict& dict, bool widths_given, bool verticals_given);

// A descendant font given by reference, as every Type0 font naming it
// builds from it: its dictionary without the width arrays, and their
// widths. Read once per document while a font holds it (FontTables::keep):
// a descendant whose arrays hold millions of entries is too heavy for the
// object cache, and would otherwise be parsed again for every font.
struct SharedDescendant {
  bool found = false;
  std::uint32_t objid = 0;
  PdfDict dict;
  std::optional<SharedWidths> widths;
  std::optional<SharedVerticals> verticals;
};

struct SpecSource {
  const PdfDict* dict = nullptr;
  std::uint32_t objid = 0;
  bool nested = false;
  SharedObject holders[2];
  // Set for a descendant given by reference: `dict` points into it.
  std::shared_ptr<const SharedDescendant> shared;
};

// The first descendant font dictionary of a Type0 font and where it lives;
// no dictionary when there is none. For a `bare` font the widths of a
// shared descendant are not built.
SpecSource descendant_source(const PdfDict& font, std::uint32_t font_objid, const PDFDocument* doc, bool bare) {
  SpecSource out;
  std::uint32_t holder = font_objid;
  const PDFObject* fonts = font.get("DescendantFonts");
  if (fonts && fonts->if_ref()) {
    if (!doc) return out;
    auto r = doc->resolve_shared(*fonts, holder);
    if (!r) return out;
    out.holders[0] = std::move(*r);
    fonts = out.holders[0].get();
  }
  const PdfArray* arr = fonts ? fonts->if_array() : nullptr;
  if (!arr || arr->empty()) return out;
  const PDFObject* first = &arr->front();
  if (first->if_ref()) {
    if (!doc) return out;
    const PDFObject ref = *first;
    out.shared = doc->font_tables().get<SharedDescendant>(
        FontTableKey{FontTableKind::DescendantDict, ref.if_ref()->objid, bare ? 1u : 0u}, [&] {
          auto d = std::make_shared<SharedDescendant>();
          std::uint32_t objid = 0;
          auto r = doc->resolve_shared(ref, objid);
          if (const PdfDict* dict = r ? object_dict(**r) : nullptr) {
            const SpecSource full{dict, objid, false, {}, nullptr};
            d->found = true;
            d->objid = objid;
            if (!bare) {
              d->widths = shared_widths(*dict, full, *doc);
              d->verticals = shared_verticals(*dict, full, *doc);
            }
            d->dict = font_spec_copy(*dict, bare || d->widths.has_value(), bare || d->verticals.has_value());
          }
          return std::shared_ptr<const SharedDescendant>(std::move(d));
        });
    if (!out.shared->found) return SpecSource{};
    out.dict = &out.shared->dict;
    out.objid = out.shared->objid;
  } else {
    out.dict = first->if_dict();
    out.objid = holder;
    out.nested = true;
  }
  return out;
}

// The table of the array `value` (a reference, or the array itself) that
// `read` builds, built once per document under `key`: the reference's
// object, or (`keyed`) the holder of the dictionary under `inline_kind` or
// `nested_kind` (built for this font alone when neither is known).
template <class T, class Read>
std::shared_ptr<const T> shared_array_table(const PDFObject& value, FontTableKey key, FontTableKind inline_kind,
                                            FontTableKind nested_kind, const SpecSource& source, bool keyed,
                                            const PDFDocument& doc, const Read& read) {
  if (const PDFObjRef* ref = value.if_ref()) {
    key.objid = ref->objid;
  } else if (keyed) {
    key.kind = source.nested ? nested_kind : inline_kind;
    key.objid = source.objid;
  } else {
    return std::make_shared<const T>(read(*value.if_array()));
  }
  return doc.font_tables().get<T>(key, [&] {
    SharedObject holder;
    const PDFObject* o = resolved(&value, &doc, holder);
    const PdfArray* arr = o ? o->if_array() : nullptr;
    return std::make_shared<const T>(arr ? read(*arr) : T());
  });
}

// The widths of a font built from `spec`, held by the object of `source`:
// the table of each array, built once per document and shared by every
// font that reads the same array. An array given by reference is keyed by
// its own object; one written in the dictionary by the object that holds
// the dictionary. An array written in a dictionary whose object is not
// known is read into a table of the font's own: either way the copy of the
// dictionary the font keeps leaves the arrays out, so a font written
// directly with a long /Widths weighs its table, not the array.
std::optional<SharedWidths> shared_widths(const PdfDict& spec, const SpecSource& source, const PDFDocument& doc) {
  const bool keyed = source.objid != 0;
  return font_widths(spec, [&](const PDFObject& value, WidthArray kind, std::uint32_t first_char) {
    const bool w = kind == WidthArray::W;
    return shared_array_table<WidthMap>(
        value, w ? FontTableKey{FontTableKind::W} : FontTableKey{FontTableKind::Widths, 0, first_char},
        w ? FontTableKind::InlineW : FontTableKind::InlineWidths,
        w ? FontTableKind::DescendantW : FontTableKind::DescendantWidths, source, keyed, doc,
        [kind, first_char](const PdfArray& a) { return read_width_array(a, kind, first_char); });
  });
}

// The vertical metrics (/W2) of a font built from `spec`, shared as the
// widths are (see shared_widths): null when there is no /W2. One written in
// a dictionary whose object is not known is read into a table of the
// font's own, so that the copy of the dictionary the font keeps leaves it
// out, as it does /W and /Widths.
std::optional<SharedVerticals> shared_verticals(const PdfDict& spec, const SpecSource& source, const PDFDocument& doc) {
  const PDFObject* w2 = spec.get("W2");
  if (!w2 || !(w2->if_ref() || w2->if_array())) return SharedVerticals();
  const bool keyed = source.objid != 0;
  SharedVerticals out = shared_array_table<VerticalMap>(*w2, FontTableKey{FontTableKind::W2}, FontTableKind::InlineW2,
                                                        FontTableKind::DescendantW2, source, keyed, doc,
                                                        [](const PdfArray& a) { return get_vertical_metrics(a); });
  if (out->empty()) out = nullptr;
  return out;
}

// An embedded CMap stream of the document, read with the streams it uses.
EmbeddedCMap read_document_cmap(const PDFStream& stream, std::uint32_t objid, const PDFDocument& doc,
                                const CMapSearch* cmaps) {
  EmbeddedCMapSource source;
  source.bytes = [&doc](const PDFStream& s) -> std::optional<Bytes> {
    auto r = doc.decode_stream(s);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  source.resolve = [&doc](const PDFObjRef& ref) -> std::optional<PDFStream> {
    auto r = doc.resolve_shared(PDFObject(ref));
    const PDFStream* s = r ? (*r)->if_stream() : nullptr;
    if (!s) return std::nullopt;
    return *s;
  };
  source.cmaps = cmaps;
  return read_embedded_cmap(stream, objid, source);
}

// A copy of a font dictionary to build from, without the arrays the font
// does not read from it: /W and /Widths when its widths are given
// (`widths_given`), /W2 when its vertical metrics are (`verticals_given`).
// Width arrays may hold millions of entries, and every font built copies
// its dictionary.
PdfDict font_spec_copy(const PdfDict& dict, bool widths_given, bool verticals_given) {
  std::vector<PdfDict::Entry> entries;
  entries.reserve(dict.size());
  for (const PdfDict::Entry& e : dict) {
    const std::string_view key = e.first;
    if ((verticals_given && key == "W2") || (widths_given && (key == "W" || key == "Widths"))) continue;
    entries.push_back(e);
  }
  return PdfDict::from_entries(std::move(entries));
}

}  // namespace

BuiltFont build_font(std::string_view name, const PdfDict& font_dict, const PDFDocument* doc, bool builtin_encodings,
                     const CMapSearch* cmaps, bool bare, std::uint32_t objid, std::string_view label) {
  const PDFObject* sub = font_dict.get("Subtype");
  const bool is_type0 = sub && sub->if_name() && *sub->if_name() == "Type0";

  SpecSource source;
  if (is_type0) source = descendant_source(font_dict, objid, doc, bare);
  const bool descendant = source.dict != nullptr;
  if (!descendant) source = SpecSource{&font_dict, objid, false, {}, nullptr};
  if (!doc) source.objid = 0;

  // Tables the font takes from a shared object are built once per
  // document: the widths of each array (see shared_widths), the map of a
  // ToUnicode stream (per highest code the font reads, which is known only
  // once its CMap is). A bare font takes neither.
  FontTables tables;
  if (bare) {
    tables.widths = SharedWidths();
    tables.verticals = SharedVerticals();
    tables.tounicode = [](std::uint32_t) { return SharedToUnicode(); };
  } else if (doc) {
    tables.widths = source.shared ? source.shared->widths : shared_widths(*source.dict, source, *doc);
    tables.verticals = source.shared ? source.shared->verticals : shared_verticals(*source.dict, source, *doc);
  }
  tables.keep = source.shared;
  std::optional<PdfDict> spec = font_spec_copy(*source.dict, tables.widths.has_value(), tables.verticals.has_value());
  if (descendant) {
    if (const PDFObject* tu = font_dict.get("ToUnicode")) spec->set("ToUnicode", *tu);
    if (const PDFObject* enc = font_dict.get("Encoding")) spec->set("Encoding", *enc);
  }

  // An Encoding given by reference takes the document's shared map of that
  // object; one given directly is left to the font constructor.
  // A reference to a missing object stays a reference, which the font
  // constructor reports.
  EncodingMapPtr override;
  std::uint32_t encoding_objid = 0;
  if (PDFObject* enc = spec->get("Encoding"); enc && enc->if_ref() && doc) {
    encoding_objid = enc->if_ref()->objid;
    if (auto r = doc->resolve_shared(*enc); r && !(*r)->is_null()) {
      // A Type0 font's /Encoding is a CMap, a stream one too.
      if (!is_type0) override = doc->get_or_build_font_encoding(encoding_objid, **r, diff_names_for(*spec));
      *enc = **r;
    }
  }
  resolve_entry(*spec, "FontDescriptor", doc);
  resolve_entry(*spec, "FontMatrix", doc);
  resolve_entry(*spec, "CIDSystemInfo", doc);

  tables.label = label.empty() ? "/" + std::string(name) : std::string(label);
  tables.objid = objid;
  std::optional<Bytes> tounicode;
  const PDFObject* tu = spec->get("ToUnicode");
  const PDFObject* enc = spec->get("Encoding");
  if (bare) {
    tables.encoding_cmap = [] { return SharedEmbeddedCMap(); };
  } else if (doc && is_type0 && enc && enc->if_stream()) {
    // An embedded CMap (and what it uses) is read once per document by the
    // stream's object, when it has one.
    const PDFStream& stream = *enc->if_stream();
    tables.encoding_cmap = [doc, &stream, encoding_objid, cmaps] {
      auto build = [&] {
        return std::make_shared<const EmbeddedCMap>(read_document_cmap(stream, encoding_objid, *doc, cmaps));
      };
      if (encoding_objid == 0) return SharedEmbeddedCMap(build());
      return doc->font_tables().get<EmbeddedCMap>(FontTableKey{FontTableKind::EncodingCMap, encoding_objid, 0}, build);
    };
  }
  if (!bare && doc && tu && tu->if_ref()) {
    const PDFObjRef ref = *tu->if_ref();
    tables.tounicode = [doc, ref](std::uint32_t max_code) {
      return doc->font_tables().get<ToUnicodeTable>(FontTableKey{FontTableKind::ToUnicode, ref.objid, max_code}, [&] {
        const PDFObject value(ref);
        const std::optional<Bytes> bytes = stream_bytes(&value, doc);
        return std::make_shared<const ToUnicodeTable>(
            read_tounicode_table(view_of(bytes).value_or(ByteView()), max_code));
      });
    };
  }
  if (!tables.tounicode) tounicode = stream_bytes(tu, doc);

  std::optional<Bytes> ttf = extract_fontfile2(*spec, doc);
  BuiltFont out;
  out.font = PDFCIDFont::new_with_ttf_and_cid2unicode(*spec, view_of(tounicode), view_of(ttf), is_type0,
                                                      std::string(name), override, cmaps, &tables);
  // Without a ToUnicode map, a simple font's encoding may start from the
  // built-in encoding of its program. A ToUnicode map may list only the
  // codes whose glyph names a reader could not resolve and leave the rest
  // to the program's own encoding; the codes it maps still win. When it
  // maps every code the font declares, the program is not read at all.
  if (builtin_encodings && !is_type0) {
    bool read_program = !out.font->has_tounicode();
    if (!read_program) {
      const auto [first, last] = declared_codes(*spec);
      read_program = !out.font->unicode_map_covers(first, last);
    }
    if (read_program) {
      if (EncodingMapPtr builtin = builtin_based_encoding(*spec, doc, out.program_bytes)) {
        out.font = out.font->with_encoding(std::move(builtin));
      }
    }
  }
  out.weight = out.font->own_bytes();
  return out;
}

bool stream_has_jbig2_filter(const PDFStream& stream) {
  const PDFObject* filter = stream.get("Filter");
  if (!filter) return false;
  if (filter->if_name()) return is_jbig2_name(*filter);
  if (const PdfArray* arr = filter->if_array()) return std::any_of(arr->begin(), arr->end(), is_jbig2_name);
  return false;
}

void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc) {
  if (!stream_has_jbig2_filter(stream)) return;
  PDFObject* parms = stream.attrs.get("DecodeParms");
  if (!parms) return;
  *parms = resolve_decode_parms(std::move(*parms), doc);
}

void resolve_image_colour_space(PDFStream& stream, const PDFDocument& doc) {
  PDFObject* cs = stream.attrs.get("ColorSpace");
  if (cs == nullptr) cs = stream.attrs.get("CS");
  if (cs == nullptr) return;
  if (cs->if_ref() != nullptr) {
    SharedObject holder;
    const PDFObject* space = resolved(cs, &doc, holder);
    if (space == nullptr || (space->if_name() == nullptr && space->if_array() == nullptr)) return;
    *cs = *space;
  }
  PdfArray* arr = cs->if_array();
  if (arr == nullptr || arr->size() < 2 || (*arr)[0].if_name() == nullptr || *(*arr)[0].if_name() != "ICCBased") {
    return;
  }
  if ((*arr)[1].if_ref() != nullptr) {
    SharedObject holder;
    const PDFObject* profile = resolved(&(*arr)[1], &doc, holder);
    if (profile == nullptr || profile->if_stream() == nullptr) return;
    (*arr)[1] = *profile;  // the profile's bytes are shared, not copied
  }
  PDFStream* profile = (*arr)[1].if_stream();
  PDFObject* alternate = profile != nullptr ? profile->attrs.get("Alternate") : nullptr;
  if (alternate != nullptr && alternate->if_ref() != nullptr) {
    SharedObject holder;
    const PDFObject* alt = resolved(alternate, &doc, holder);
    if (alt != nullptr && (alt->if_name() != nullptr || alt->if_array() != nullptr)) *alternate = *alt;
  }
}

PDFObject resolve_decode_parms(PDFObject obj, const PDFDocument& doc) {
  ParmsWalk walk{doc, {}, 0};
  return walk_decode_parms(std::move(obj), walk, 0);
}

// ---------------------------------------------------------------- FormContentCache

FormContentCache::FormContentCache(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

FormContentCache::Content FormContentCache::decode(const PDFStream& form, const PDFDocument* doc,
                                                   const SharedMeter& meter, std::size_t limit) {
  ++decodes_;
  if (doc) {
    auto r = doc->decode_stream_bounded(form, limit, meter.get());
    if (!r) return {};
    bytes_decoded_ += r->bytes.size();
    ContentCuts cuts;
    if (r->cut) (limit < kMaxDecodedStreamBytes ? cuts.bound_reached : cuts.stream_cut) = true;
    return Content{metered_bytes(std::move(r->bytes), meter), cuts};
  }
  Bytes bytes;
  if (const Bytes* d = form.get_data()) {
    bytes = *d;
  } else {
    const ByteView raw = form.get_rawdata();
    bytes.assign(raw.begin(), raw.end());
  }
  bytes_decoded_ += bytes.size();
  return Content{std::make_shared<const Bytes>(std::move(bytes)), {}};
}

FormContentCache::Content FormContentCache::content(const PDFStream& form, const PDFDocument* doc,
                                                    const SharedMeter& meter, std::size_t limit) {
  if (!form.objid) return decode(form, doc, meter, limit);
  const std::uint64_t key = (std::uint64_t{*form.objid} << 32) | form.genno.value_or(0);
  if (auto it = index_.find(key); it != index_.end()) {
    order_.splice(order_.begin(), order_, it->second);
    return it->second->content;
  }
  Content content = decode(form, doc, meter, limit);
  const std::size_t size = content.bytes ? content.bytes->size() : 0;
  if (max_entries_ == 0 || size > max_bytes_) return content;
  order_.push_front(Entry{key, content});
  index_.emplace(key, order_.begin());
  bytes_ += size;
  while (order_.size() > max_entries_ || bytes_ > max_bytes_) {
    const Entry& oldest = order_.back();
    bytes_ -= oldest.content.bytes ? oldest.content.bytes->size() : 0;
    index_.erase(oldest.key);
    order_.pop_back();
  }
  return content;
}

// ---------------------------------------------------------------- PageRunCaches

PageRunCaches::PageRunCaches(const PDFDocument* doc, bool caching, CMapSearchPtr cmaps, std::size_t max_font_bytes)
    : shared_fonts_(caching && doc ? &doc->font_cache() : nullptr),
      cmaps_(std::move(cmaps)),
      max_font_bytes_(max_font_bytes) {}

bool PageRunCaches::hold_font(const SharedFont& font) {
  if (held_fonts_.contains(font.get())) return true;
  std::size_t added = font->own_bytes();
  for (const PDFCIDFont::SharedTable& t : font->shared_tables()) {
    if (!held_tables_.contains(t.id)) added += t.bytes;
  }
  if (added > max_font_bytes_ - std::min(font_bytes_, max_font_bytes_)) return false;
  count_font(font);
  return true;
}

void PageRunCaches::hold_bare_font(const SharedFont& font, std::string_view name) {
  if (bare_fonts_++ == 0) first_bare_font_ = font->fontname().value_or(std::string(name));
  if (!held_fonts_.contains(font.get())) count_font(font);
}

void PageRunCaches::count_font(const SharedFont& font) {
  held_fonts_.emplace(font.get(), font);
  font_bytes_ += font->own_bytes();
  for (const PDFCIDFont::SharedTable& t : font->shared_tables()) {
    if (held_tables_.insert(t.id).second) font_bytes_ += t.bytes;
  }
}

// ---------------------------------------------------------------- Resources

Resources::Resources(std::shared_ptr<const PdfDict> dict, const PDFDocument* doc, PageRunCaches* caches,
                     std::uint32_t objid, std::string_view entry)
    : dict_(dict ? std::move(dict) : std::make_shared<const PdfDict>()),
      objid_(objid),
      entry_(entry),
      doc_(doc),
      caches_(caches) {}

Resources::~Resources() = default;

const PdfDict* Resources::category(Category c) {
  if (!category_loaded_[c]) {
    static constexpr std::string_view kNames[kCategories] = {"Font", "XObject", "Properties", "ColorSpace",
                                                             "ExtGState"};
    category_loaded_[c] = true;
    categories_[c] = resolved_dict(dict_->get(kNames[c]), doc_, category_holders_[c]);
  }
  return categories_[c];
}

const PDFObject* Resources::find(Category c, std::string_view name, std::string_view& key) {
  const PdfDict* dict = category(c);
  if (!dict) return nullptr;
  // An ASCII name is its own key: no other bytes have an ASCII text.
  if (is_ascii(name)) {
    key = name;
    return dict->get(name);
  }
  if (!non_ascii_[c]) {
    auto& index = non_ascii_[c].emplace();
    for (const PdfDict::Entry& e : *dict) {
      if (!is_ascii(e.first)) index.emplace(content_name_text(key_bytes(e.first)), &e);
    }
  }
  auto it = non_ascii_[c]->find(name);
  if (it == non_ascii_[c]->end()) return nullptr;
  key = it->second->first;
  return &it->second->second;
}

namespace {

// The name a font is filed under in the font cache when it does not depend
// on the resource name it was looked up by (it has a name of its own): one
// font object named under several resource names is then built once. No
// resource name can be this one (a name holds no NUL byte).
constexpr std::string_view kAnyResourceName{"\0", 1};

}  // namespace

SharedFont Resources::font(std::string_view name) {
  if (auto it = fonts_.find(name); it != fonts_.end()) return it->second;
  ++entries_loaded_;
  SharedFont font;
  std::string_view key;
  if (const PDFObject* value = find(kFont, name, key)) {
    font = load_font(*value, key, place_of("Font").at(value, key), {}, name);
  } else if (std::optional<PageNotice> lost = lost_fonts(name)) {
    unreadable_fonts_.emplace(std::string(name), std::move(*lost));
  }
  fonts_.emplace(std::string(name), font);
  return font;
}

SharedFont Resources::load_font(const PDFObject& value, std::string_view key, const DirectPlace& place,
                                std::string_view label, std::string_view name) {
  SharedFont font;
  // Fonts are shared between contents by the object they come from; a
  // font given directly by the nearest object that holds it and its place
  // there (a /Font dictionary's entry, an ExtGState's /Font), whatever
  // holds that object and however often it runs. A font written where no
  // object holds it is built for this content only.
  const PDFObjRef* ref = value.if_ref();
  const std::uint32_t holder_objid = ref ? ref->objid : place.objid;
  const std::string_view direct_key = place.path;
  FontCache* cache = holder_objid != 0 && caches_ ? &caches_->fonts() : nullptr;
  const CMapSearch* cmaps = caches_ ? caches_->cmaps() : nullptr;
  if (cache && ref) {
    font = cache->get(ref->objid, kAnyResourceName);
    if (!font) font = cache->get(ref->objid, key);
  } else if (cache) {
    font = cache->get(holder_objid, direct_key);
  }
  // The dictionary, read when a font must be built; `objid` is the object
  // it was read from.
  SharedObject holder;
  const PdfDict* spec = nullptr;
  std::uint32_t objid = 0;
  bool spec_read = false;
  auto read_spec = [&] {
    if (!spec_read) {
      spec_read = true;
      if (!ref) {
        spec = value.if_dict();
      } else if (doc_) {
        if (auto r = doc_->resolve_shared(value, objid)) {
          holder = std::move(*r);
          spec = object_dict(*holder);
        }
      }
    }
    return spec;
  };
  // Once a font did not fit in the page's font bound, every font new to
  // the page is built bare at once: a font past the bound costs nothing
  // to build in full.
  const bool past_bound = caches_ && caches_->bare_fonts() != 0;
  if (!font && !past_bound && read_spec()) {
    BuiltFont built = build_font(key, *spec, doc_, true, cmaps, false, objid, label);
    ++fonts_built_;
    font = built.font;
    if (cache && ref) {
      const std::optional<std::string> own_name = font->fontname();
      const bool named = own_name && *own_name != key;
      cache->insert(ref->objid, named ? kAnyResourceName : key, built.font, built.weight);
    } else if (cache) {
      cache->insert(holder_objid, direct_key, built.font, built.weight);
    }
  }
  if (font && caches_ && !caches_->hold_font(font)) font = nullptr;
  if (!font && caches_ && read_spec()) {
    // No room left on the page for this font's tables: a bare font of
    // its own stands in for this page run.
    font = build_font(key, *spec, doc_, true, cmaps, true, objid, label).font;
    ++fonts_built_;
    caches_->hold_bare_font(font, key);
  }
  if (!font && ref && doc_ && !read_spec()) {
    auto r = doc_->resolve_shared(value);
    unreadable_fonts_.emplace(
        std::string(name),
        PageNotice(
            NoticeKind::FontUnreadable, 0, 0,
            with_object_mark(notice_quote(label.empty() ? "/" + std::string(name) : std::string(label)), ref->objid) +
                " cannot be read: " + (r ? std::string("not a dictionary") : notice_reason(r.error(), ref->objid)),
            ref->objid));
  }
  return font;
}

Resources::DirectPlace Resources::DirectPlace::at(const PDFObject* entry, std::string_view key) const {
  if (const PDFObjRef* ref = entry ? entry->if_ref() : nullptr) return DirectPlace{ref->objid, {}};
  DirectPlace out{objid, path};
  if (objid != 0) {
    out.path.reserve(path.size() + 1 + key.size());
    out.path += '\0';
    out.path += key;
  }
  return out;
}

Resources::DirectPlace Resources::place_of(std::string_view key) const {
  DirectPlace here{objid_, {}};
  if (!entry_.empty()) here = here.at(nullptr, entry_);
  return here.at(dict_->get(key), key);
}

void Resources::set_unreadable(std::uint32_t objid, std::string reason) {
  unreadable_dict_ = UnreadableDict{objid, std::move(reason)};
}

std::optional<PageNotice> Resources::lost_fonts(std::string_view name) {
  // The resource dictionary itself lost, or its /Font a reference that
  // cannot be read; a /Font that is present and lacks the name tells
  // nothing.
  std::optional<UnreadableDict> lost = unreadable_dict_;
  const char* what = "resources";
  if (!lost && doc_ && !category(kFont)) {
    const PDFObject* entry = dict_->get("Font");
    if (const PDFObjRef* ref = entry ? entry->if_ref() : nullptr) {
      auto r = doc_->resolve_shared(*entry);
      lost = UnreadableDict{ref->objid, r ? std::string("not a dictionary") : notice_reason(r.error(), ref->objid)};
      what = "font resources";
    }
  }
  if (!lost) return std::nullopt;
  std::string detail = with_object_mark(what, lost->objid) + " cannot be read: " + lost->reason + "; its text" +
                       kPageOwnText + " in /" + notice_quote(name) + kPageOwnText;
  return PageNotice(NoticeKind::ResourcesUnreadable, 0, 0, std::move(detail), lost->objid);
}

const Resources::GStateFont& Resources::gstate_font(std::string_view name) {
  auto it = gstate_fonts_.find(name);
  if (it == gstate_fonts_.end()) {
    ++entries_loaded_;
    GStateFont out;
    std::string_view key;
    SharedObject holder;
    const PDFObject* state_entry = find(kExtGState, name, key);
    const PDFObject* state = resolved(state_entry, doc_, holder);
    const PdfDict* dict = state ? object_dict(*state) : nullptr;
    SharedObject font_holder;
    const PDFObject* font_entry = dict ? dict->get("Font") : nullptr;
    const PDFObject* entry = resolved(font_entry, doc_, font_holder);
    // [font size]: the font by reference (or given directly), the size a
    // number.
    const PdfArray* pair = entry ? entry->if_array() : nullptr;
    if (pair && pair->size() == 2 && ((*pair)[0].if_ref() || (*pair)[0].if_dict())) {
      const PDFObject& size = (*pair)[1];
      if (const std::int64_t* i = size.if_int()) {
        out.size = static_cast<double>(*i);
      } else if (const double* d = size.if_real()) {
        out.size = *d;
      }
    }
    if (out.size) {
      const std::string label = "/Font of ExtGState /" + std::string(key);
      // Filed under a name no content name can be (a name holds no NUL
      // byte), apart from the font names of /Font.
      const std::string font_key = std::string(1, '\0') + std::string(name);
      // A font written directly sits in the first element of the
      // ExtGState's /Font.
      const DirectPlace place = place_of("ExtGState").at(state_entry, key).at(font_entry, "Font").at(nullptr, "0");
      out.font = load_font((*pair)[0], key, place, label, font_key);
      if (!out.font) {
        if (auto u = unreadable_fonts_.find(font_key); u != unreadable_fonts_.end()) out.unreadable = &u->second;
      }
    }
    it = gstate_fonts_.emplace(std::string(name), std::move(out)).first;
  }
  return it->second;
}

const std::shared_ptr<const PDFStream>& Resources::shared_xobject(std::string_view name) {
  auto it = xobjects_.find(name);
  if (it == xobjects_.end()) {
    ++entries_loaded_;
    std::shared_ptr<PDFStream> copy;
    std::string_view key;
    const PDFObject* value = find(kXObject, name, key);
    SharedObject holder;
    const PDFObject* o = value;
    std::uint32_t objid = 0;
    if (value && value->if_ref()) {
      o = nullptr;
      if (doc_) {
        if (auto r = doc_->resolve_shared(*value, objid)) {
          holder = std::move(*r);
          o = holder.get();
        }
      }
    }
    if (const PDFStream* s = o ? o->if_stream() : nullptr) {
      copy = std::make_shared<PDFStream>(*s);
      // The copy carries the number of the object it was read from, by
      // which a form's decoded content is cached.
      if (!copy->objid && objid != 0) {
        const PDFObjRef* ref = value->if_ref();
        copy->set_objid(objid, ref->objid == objid ? ref->genno : 0);
      }
      if (doc_) resolve_jbig2_globals(*copy, *doc_);
      const PDFObject* subtype = copy->get("Subtype");
      if (subtype != nullptr && subtype->if_name() != nullptr && *subtype->if_name() == "Image") resolve_image(*copy);
    }
    it = xobjects_.emplace(std::string(name), std::move(copy)).first;
  }
  return it->second;
}

const PDFStream* Resources::xobject(std::string_view name) { return shared_xobject(name).get(); }

const PDFObject* Resources::property_list(std::string_view name) {
  auto it = properties_.find(name);
  if (it == properties_.end()) {
    ++entries_loaded_;
    std::string_view key;
    SharedObject holder;
    const PDFObject* o = resolved(find(kProperties, name, key), doc_, holder);
    it = properties_.emplace(std::string(name), std::pair{std::move(holder), o}).first;
  }
  return it->second.second;
}

std::shared_ptr<const std::string> Resources::actual_text(std::string_view name) {
  auto it = actual_texts_.find(name);
  if (it == actual_texts_.end()) {
    std::shared_ptr<const std::string> text;
    const PDFObject* list = property_list(name);
    const PdfDict* dict = list ? list->if_dict() : nullptr;
    SharedObject holder;
    const PDFObject* value = dict ? resolved(dict->get("ActualText"), doc_, holder) : nullptr;
    if (const Bytes* bytes = value ? value->if_string() : nullptr) {
      text = std::make_shared<const std::string>(actual_text_of(*bytes));
    }
    it = actual_texts_.emplace(std::string(name), std::move(text)).first;
  }
  return it->second;
}

const PDFObject* Resources::colour_space(std::string_view name) {
  auto it = colour_spaces_.find(name);
  if (it == colour_spaces_.end()) {
    ++entries_loaded_;
    std::string_view key;
    SharedObject holder;
    const PDFObject* o = resolved(find(kColorSpace, name, key), doc_, holder);
    if (o != nullptr && o->if_name() == nullptr && o->if_array() == nullptr) o = nullptr;
    it = colour_spaces_.emplace(std::string(name), std::pair{std::move(holder), o}).first;
  }
  return it->second.second;
}

void Resources::resolve_image(PDFStream& image) {
  PDFObject* cs = image.attrs.get("ColorSpace");
  if (cs == nullptr) cs = image.attrs.get("CS");
  const std::string* name = cs != nullptr ? cs->if_name() : nullptr;
  if (name != nullptr) {
    static constexpr std::string_view kDevice[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "G", "RGB", "CMYK"};
    if (std::find(std::begin(kDevice), std::end(kDevice), *name) == std::end(kDevice)) {
      if (const PDFObject* space = colour_space(*name)) *cs = *space;
    }
  }
  if (doc_) resolve_image_colour_space(image, *doc_);
}

}  // namespace marlven
