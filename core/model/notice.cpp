#include "model/notice.hpp"

#include <string_view>

namespace marlven {

std::string PageNotice::message() const {
  // The cause of a page not loaded names the page index already.
  if (kind == NoticeKind::PageNotLoaded) return detail;
  std::string out;
  if (page != 0) out = "page " + std::to_string(page) + ": ";
  const std::string n = std::to_string(limit);
  switch (kind) {
    case NoticeKind::ItemLimit:
      out += "recording stopped at the item limit (" + n + " items); the rest of the page is not in the result";
      break;
    case NoticeKind::PageBytes:
      out += "the page reached its memory bound (" + n + " bytes); the rest of the page is not in the result";
      break;
    case NoticeKind::BoxSearchBudget:
      out += "text box search budget spent (" + n + " candidate lines); later lines form boxes of their own";
      break;
    case NoticeKind::GroupingBudget:
      out += "text grouping budget spent (" + n + " queue pushes); the text boxes form one flat group";
      break;
    case NoticeKind::TableIntersectionPairs:
      out += "more than " + n + " intersection pairs; the page's tables were not searched";
      break;
    case NoticeKind::TableSearchWork:
      out += "table search work budget spent (" + n + " units); the page's tables were not extracted";
      break;
    case NoticeKind::ToUnicodeCut:
      out += "the ToUnicode map of font " + detail + " was cut at " + n +
             " entries; codes past the cut have no text from it";
      break;
    case NoticeKind::CMapDataUnreadable:
      out += "CMap data file not used: " + detail;
      break;
    case NoticeKind::FormDepth:
      out += "forms nested more than " + n + " deep were skipped; their content is not in the result";
      break;
    case NoticeKind::ContentBudget:
      out += "content budget spent (" + n + " bytes); later forms were skipped and their content is not in the result";
      break;
    case NoticeKind::ResourceBudget:
      out += "resource lookup budget spent (" + n +
             " entries); later forms were skipped and their content is not in the result";
      break;
    case NoticeKind::ImageNameClash:
      out += "image " + detail + " was not written: " + n + " file names in a row were taken in the output folder";
      break;
    case NoticeKind::PageFontBytes:
      out += "the page's fonts reached their memory bound (" + n + " bytes); font " + detail +
             " and later ones have no widths or ToUnicode map, their text and spacing may be wrong";
      break;
    case NoticeKind::PageNotLoaded:
      break;
    case NoticeKind::EmbeddedCMapUnread:
      out += "font " + detail;
      break;
    case NoticeKind::EmbeddedCMapCut:
      out += "font " + detail + ": its embedded CMap was cut at " + n + " entries; codes past the cut are not read";
      break;
    case NoticeKind::EncodingIgnored:
      out += "font " + detail + ", not an encoding; its text is read as without one";
      break;
    case NoticeKind::FontUnreadable:
      out += "font " + detail + "; its text is shown in the font in use before it, or as (cid:N) when there is none";
      break;
  }
  return out;
}

std::string PageNotice::cause_text() const {
  if (kind != NoticeKind::PageNotLoaded) {
    PageNotice pageless = *this;
    pageless.page = 0;
    return pageless.message();
  }
  constexpr std::string_view kPrefix = "page index ";
  std::string_view text = detail;
  if (!text.starts_with(kPrefix)) return detail;
  std::size_t i = kPrefix.size();
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == kPrefix.size() || text.substr(i, 2) != ": ") return detail;
  return std::string(text.substr(i + 2));
}

}  // namespace marlven
