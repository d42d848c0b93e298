// The built-in encoding of an embedded font program: the code-to-glyph
// table a Type 1 program (FontFile) declares in its cleartext part, or a
// CFF program (FontFile3 /Type1C) in its Encoding and charset. A simple font
// with no /Encoding, or an /Encoding dictionary without BaseEncoding, takes
// this table as its base instead of StandardEncoding; TeX's fonts, for
// one, keep their ligatures, dashes and quotes only there.
#pragma once

#include <optional>

#include "font/encoding.hpp"
#include "model/bytes.hpp"

namespace marlven {

// The kinds of embedded program whose encoding can be read.
enum class EmbeddedProgram { Type1, Cff };

// The program's own encoding as a byte-to-text map: each code the program
// assigns a glyph whose name has a Unicode value (encoding_glyph_text). None when
// the program declares StandardEncoding (the map would be the same), assigns
// no code, is CID-keyed, or cannot be read. Never fails and never reads
// outside `program`.
//
// Type 1 is read by our own scan of the cleartext part (up to "eexec"):
// the encoding lies there in plain PostScript, and reading it needs neither
// decryption nor a sound private part, which whole-font loaders refuse
// when it is damaged. CFF is read through FreeType.
std::optional<EncodingMap> embedded_encoding(EmbeddedProgram kind, ByteView program);

}  // namespace marlven
