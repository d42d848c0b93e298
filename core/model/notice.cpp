/*
 * Turns a PageNotice into the words a caller reads, all from one switch in text(). message() and
 * message_for_index() ask for the object to be named and put a page number or page index in front;
 * cause_text() asks for the same words without it, so that pages with the same fault give equal
 * strings. A detail is built beforehand with one-byte marks by with_object_mark and notice_reason,
 * and detail_text later spells the marks out or drops them. Text from the file has to pass
 * notice_quote before any mark is added.
 */
#include "model/notice.hpp"

#include <algorithm>

#include "model/float_text.hpp"

namespace marlven {

std::string PageNotice::message() const {
  std::string out;
  if (page != 0) out = "page " + std::to_string(page) + ": ";
  out += text(true);
  return out;
}

// Leaves the notice's own page out even when it is set, so a message never carries both
// numberings: page 3 asked for as index 2 starts "page index 2: ".
std::string PageNotice::message_for_index(std::size_t index) const { return page_index_prefix(index) + text(true); }

std::string PageNotice::cause_text() const { return text(false); }

// Equality covers every field, so the same fault with another object or limit is a notice of its
// own. The search is linear and the order of first arrival is kept.
void add_notice_once(PageNotices& notices, PageNotice notice) {
  if (std::find(notices.begin(), notices.end(), notice) == notices.end()) notices.push_back(std::move(notice));
}

std::string page_index_prefix(std::size_t index) { return "page index " + std::to_string(index) + ": "; }

// Replaces byte for byte, so the length stays. A stray kPageOwnText in a font name would otherwise
// flip the state in detail_text and hide what follows it from the cause.
std::string notice_quote(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == kObjectHere || c == kObjectNumberHere || c == kPageOwnText) c = '?';
  }
  return out;
}

// The name is taken as it is: quote it first, since quoting the result would turn the new mark
// into '?'.
std::string with_object_mark(std::string_view name, std::uint32_t object) {
  std::string out(name);
  if (object != 0) out += kObjectHere;
  return out;
}

std::string notice_reason(const PdfError& error, std::uint32_t object) {
  std::string out = notice_quote(error.message());
  const std::string number = ": " + std::to_string(object);
  // For object 12, "PDF object not found: 12" loses its last four characters and gets the mark.
  // The ": " in the compared ending keeps a message closing in 112 from matching, and an error
  // about some other object keeps its number.
  if (object != 0 && error.kind() == ErrorKind::ObjectNotFound && error.number() == object && out.ends_with(number)) {
    out.resize(out.size() - number.size());
    out += kObjectNumberHere;
  }
  return out;
}

std::string PageNotice::detail_text(bool with_object) const {
  std::string out;
  out.reserve(detail.size() + 16);
  bool own = false;
  for (const char c : detail) {
    // Tested before the skip below, so that the closing mark is still seen while own text is being
    // dropped. Without a closing mark the own text runs to the end.
    if (c == kPageOwnText) {
      own = !own;
    } else if (own && !with_object) {
      // Comes before the object marks, so those inside own text are dropped with it.
      continue;
    } else if (c == kObjectHere) {
      if (with_object && object != 0) out += " (object " + std::to_string(object) + ")";
    } else if (c == kObjectNumberHere) {
      // Has no test for object 0: notice_reason writes this mark only for a nonzero object, and
      // the notice must carry that same object.
      if (with_object) out += ": " + std::to_string(object);
    } else {
      out += c;
    }
  }
  return out;
}

// Cases that append detail directly, not through detail_text, would print a mark as a raw control
// byte, so details of those kinds must hold none. Their detail also stays whole in the cause text,
// which keeps pages with different details apart.
std::string PageNotice::text(bool with_object) const {
  const std::string n = std::to_string(limit);
  switch (kind) {
    case NoticeKind::ItemLimit:
      return "recording stopped at the item limit (" + n + " items); the rest of the page is not in the result";
    case NoticeKind::PageBytes:
      return "the page reached its memory bound (" + n + " bytes); the rest of the page is not in the result";
    case NoticeKind::BoxSearchBudget:
      return "text box search budget spent (" + n + " candidate lines); later lines form boxes of their own";
    case NoticeKind::GroupingBudget:
      return "text grouping budget spent (" + n + " queue pushes); the text boxes form one flat group";
    case NoticeKind::TableIntersectionPairs:
      return "more than " + n + " intersection pairs; the page's tables were not searched";
    case NoticeKind::TableSearchWork:
      return "table search work budget spent (" + n + " units); the page's tables were not extracted";
    case NoticeKind::ToUnicodeCut:
      return "the ToUnicode map of font " + detail + " was cut at " + n +
             " entries; codes past the cut have no text from it";
    case NoticeKind::CMapDataUnreadable:
      return "CMap data file not used: " + detail;
    case NoticeKind::FormDepth:
      return "forms nested more than " + n + " deep were skipped; their content is not in the result";
    case NoticeKind::ContentBudget:
      return "content budget spent (" + n +
             " bytes); the page's content past it, later forms included, is not in the result";
    case NoticeKind::ResourceBudget:
      return "resource lookup budget spent (" + n +
             " entries); later forms were skipped and their content is not in the result";
    case NoticeKind::ImageNameClash:
      return "image " + detail + " was not written: " + n + " file names in a row were taken in the output folder";
    case NoticeKind::PageFontBytes:
      return "the page's fonts reached their memory bound (" + n + " bytes); font " + detail +
             " and later ones have no widths or ToUnicode map, their text and spacing may be wrong";
    case NoticeKind::PageNotLoaded:
      // The detail says what befell the page object: "cannot be read: ...".
      if (object == 0) return detail;
      // Object 12 with detail "cannot be read: x" reads "page object 12 cannot be read: x"; the
      // cause below uses the plural without a number, so pages with different objects still merge.
      if (with_object) return "page object " + std::to_string(object) + " " + detail;
      return "page objects " + detail;
    case NoticeKind::EmbeddedCMapUnread:
      return "font " + detail_text(with_object);
    case NoticeKind::EmbeddedCMapCut:
      return "font " + detail_text(with_object) + ": its embedded CMap was cut at " + n +
             " entries; codes past the cut are not read";
    case NoticeKind::UseCMapDepth:
      return "font " + detail_text(with_object) + ": its embedded CMaps use one another more than " + n +
             " deep; the CMap past the bound was not read, so codes only it maps give no character";
    case NoticeKind::EncodingIgnored:
      return "font " + detail_text(with_object) + ", not an encoding; its text is read as without one";
    case NoticeKind::FontUnreadable:
      return "font " + detail_text(with_object) + "; its text" + std::string(kShownWithoutFont);
    case NoticeKind::ContentStreamCut:
      return "a content stream was cut at " + format_grouped(limit) +
             " decoded bytes (decode limit); the rest of the page's content is not in the result";
    case NoticeKind::PathCut:
      return "a path was cut at " + format_grouped(limit) + " segments (memory bound); the rest of the page is kept";
    case NoticeKind::ResourcesUnreadable:
      // Adds no subject of its own: kShownWithoutFont starts with " is shown", so the detail has
      // to end in the words this continues.
      return detail_text(with_object) + std::string(kShownWithoutFont);
    case NoticeKind::ToUnicodeByCid:
      return "font " + detail_text(with_object) + ": its embedded CMap gives more than " + n +
             " codes text from its ToUnicode map; the map is looked up by CID, so its text may be wrong";
    case NoticeKind::FormResourcesUnreadable:
      return "form " + detail_text(with_object) + "; it runs with the resources of the content that draws it";
    case NoticeKind::ImageNotWritten:
      return "image " + detail;
    case NoticeKind::ImageSamplesShort:
      // The detail has to end with the number of bytes present for " of the ..." to read on from
      // it.
      return "image " + detail + " of the " + n +
             " bytes of samples its size needs; it was written from those (a BMP padded with zero rows)";
  }
  // Reached only by a kind without a case above; the message is then just its page prefix, if it
  // has one.
  return {};
}

}  // namespace marlven
