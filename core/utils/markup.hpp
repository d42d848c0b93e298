// The one rule that keeps every text and attribute value written as markup
// well-formed: the XML, HTML and hOCR converters and the tag extractor all
// write their texts through it.
//
// Texts reach them from ToUnicode maps, font names and Form XObject names
// of the file, or from pages built in Python: any code point may be there.
// A character the target format forbids is removed or replaced before
// escaping, so that every parser reads the output:
// - XML and hOCR (XML 1.0): U+0000 to U+001F except tab, line feed and
//   carriage return, and U+FFFE, U+FFFF. With `stripcontrol` they are
//   removed, without it each becomes U+FFFD.
// - HTML: the code points HTML parsing calls errors: C0 controls except
//   tab, line feed, form feed and carriage return; U+007F to U+009F; the
//   noncharacters (U+FDD0 to U+FDEF and the last two of every plane). Each
//   becomes U+FFFD.
// Whatever the rule, a byte sequence that is not UTF-8 becomes U+FFFD, one
// per byte that starts no valid sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marlven {

enum class MarkupRule : std::uint8_t {
  XmlStrip,    // XML, stripcontrol true: forbidden characters removed
  XmlReplace,  // XML, stripcontrol false: forbidden characters become U+FFFD
  Html,        // HTML: parse-error code points become U+FFFD
};

inline MarkupRule xml_rule(bool stripcontrol) noexcept {
  return stripcontrol ? MarkupRule::XmlStrip : MarkupRule::XmlReplace;
}

// True when `cp` may not appear in output written under `rule`.
bool markup_forbidden(char32_t cp, MarkupRule rule) noexcept;

// Appends `text` sanitised under `rule` and escaped with enc (& < > " ').
void append_markup(std::string& out, std::string_view text, MarkupRule rule);

}  // namespace marlven
