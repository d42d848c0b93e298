// Per-page notices: a page that ran into one of the work or size limits
// of core/model/limits.hpp carries a notice of it in its result, so that
// the caller can tell a page cut short or searched in part from a page
// that has nothing more; so does the empty page that stands in for one
// that could not be loaded in a multi-page call. Notices are plain values made on the worker that
// laid the page out; the binding layer turns them into warnings or errors
// on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/error.hpp"

namespace marlven {

enum class NoticeKind : std::uint8_t {
  // Recording stopped at the page's item limit: later content is missing.
  ItemLimit,
  // The page reached its byte bound while recorded or laid out: later
  // content is missing.
  PageBytes,
  // Layout analysis: the box search budget was spent (later lines form
  // boxes of their own); text and reading order stay usable.
  BoxSearchBudget,
  // Layout analysis: the grouping budget was spent (the boxes form one
  // flat group); text and reading order stay usable.
  GroupingBudget,
  // Table search: more intersection pairs than the limit; no tables.
  TableIntersectionPairs,
  // Table search: the work budget was spent; no tables.
  TableSearchWork,
  // A font the page uses has a ToUnicode map cut at its entry limit: codes
  // past the cut have no text from it. `detail` names the font.
  ToUnicodeCut,
  // A CMap data file a font needed could not be used (`detail` says which
  // and why); the font took the data from a later folder or went without.
  CMapDataUnreadable,
  // Forms nested deeper than kMaxFormDepth were skipped: their content is
  // missing.
  FormDepth,
  // The page's content budget (kMaxPageContentBytes) was spent: the
  // content past it is missing (the rest of the stream that crossed it,
  // later content streams, later forms).
  ContentBudget,
  // The page's resource lookup budget (kMaxPageResourceEntries) was spent:
  // later forms were skipped, their content is missing.
  ResourceBudget,
  // An image was not written: kMaxImageNameClashes file names in a row
  // were taken in the output folder. `detail` is the image's name.
  ImageNameClash,
  // The fonts of the page reached their memory bound (kMaxPageFontBytes):
  // the fonts selected past it were built without widths or ToUnicode map,
  // so their text may be wrong or missing and their spacing off. `detail`
  // names the first of them.
  PageFontBytes,
  // The page could not be loaded and an empty page stands in its place
  // (batch and stream calls only; one-page calls fail instead). `detail`
  // says why and which box the stand-in has, after the page object when
  // `object` names one; `limit` is unused.
  PageNotLoaded,
  // A Type0 font's embedded encoding CMap gave no CMap (it cannot be
  // decoded or maps no code): the font reads its codes by the CMap's name.
  // `detail` names the font and says why, `object` is the font's object.
  EmbeddedCMapUnread,
  // A Type0 font's embedded encoding CMap was cut at its entry limit
  // (kMaxEmbeddedCMapEntries): codes past the cut are not read. `detail`
  // names the font, `object` is its object.
  EmbeddedCMapCut,
  // A Type0 font's embedded encoding CMap uses CMaps that use others more
  // than kMaxUseCMapDepth (`limit`) deep: the CMap past the bound is not
  // read, and codes only it maps give no character. `detail` names the
  // font, `object` is its object.
  UseCMapDepth,
  // A simple font's /Encoding is of a kind no font can use (a number, a
  // reference to a missing object): its codes are read as without one. `detail` names the font and the kind, `object`
  // is the
  // font's object.
  EncodingIgnored,
  // A font resource the content selects (Tf, or gs with an ExtGState's
  // /Font) and shows text in is a reference to an object that cannot be
  // read; its text is shown as kShownWithoutFont says. `detail` names the
  // resource and the reason, `object` the font's object; `limit` is unused.
  FontUnreadable,
  // A content stream of the page was cut at the decode limit of one stream
  // (kMaxDecodedStreamBytes, `limit`): the rest of the page's content is
  // missing.
  ContentStreamCut,
  // A path was refused room at its memory bound and cut at `limit`
  // segments (its later segments dropped until it was painted or ended);
  // the rest of the page is kept, so the result stays usable.
  PathCut,
  // The content selects a font (Tf) and shows text in it while the
  // resource dictionary (or its /Font) is a reference to an object that
  // cannot be read: no font is found and the text is shown as
  // kShownWithoutFont says. `detail` says which dictionary and why, `object`
  // is its object; `limit` is unused.
  ResourcesUnreadable,
  // A Type0 font's embedded encoding CMap and its ToUnicode map share more
  // codes than kMaxEmbeddedCMapTextCodes (`limit`): the ToUnicode map is
  // looked up by CID instead of by code, so the text of codes the CMap
  // gives CIDs of their own may be wrong. `detail` names the font,
  // `object` is its object.
  ToUnicodeByCid,
  // An image the page draws was not written: its data cannot be decoded
  // within its bounds, or the file cannot be made. `detail` names the
  // image and gives the error.
  ImageNotWritten,
  // An image's samples are shorter than its size needs (`limit` bytes):
  // its file was written from those there are, a BMP padded with zero
  // rows. `detail` names the image and the bytes there.
  ImageSamplesShort,
  // A form's /Resources is a reference to an object that cannot be read:
  // the form runs with the resources of the content that draws it.
  // `detail` names the form and says why, `object` is the lost object.
  FormResourcesUnreadable,
};

// Marks that a notice's `detail` may hold, so that one fault met on many
// pages, each with an object of its own, is one cause (cause_text) while
// each page's message still names its object:
// - kObjectHere stands for " (object N)", N being the notice's `object`;
// - kObjectNumberHere stands for ": N", after the wording of an error
//   that names the object by its number ("PDF object not found");
// - text between two kPageOwnText marks is told in the page's own message
//   only (what differs from page to page beside the object).
// The cause leaves all three out. Text taken from the file goes through
// notice_quote, so that it holds no mark.
inline constexpr char kObjectHere = '\x01';
inline constexpr char kObjectNumberHere = '\x02';
inline constexpr char kPageOwnText = '\x03';

// How text is shown in a font that cannot be had, as the FontUnreadable
// and ResourcesUnreadable notices both tell it, after "its text": the font
// in use before stays in use; with none, each byte is a code, written as
// its character when it is printable ASCII and as "(cid:" its number ")"
// otherwise (render_char_without_font, device/glyph_placement.cpp).
inline constexpr std::string_view kShownWithoutFont =
    " is shown in the font in use before it or, with none, as its codes: a printable ASCII code as its character, "
    "any other as (cid:<code>)";

// `text` (from the file: a name, an error's wording) with the marks
// replaced by '?'.
std::string notice_quote(std::string_view text);
// `name` followed by kObjectHere when `object` is one (0: none).
std::string with_object_mark(std::string_view name, std::uint32_t object);
// Why `object` cannot be read, as a notice tells it: the error's message,
// its closing number as kObjectNumberHere when the number is `object`'s
// ("PDF object not found: 12" for object 12).
std::string notice_reason(const PdfError& error, std::uint32_t object);

struct PageNotice {
  NoticeKind kind = NoticeKind::ItemLimit;
  // The page number the result carries, counted from 1 (0: not known, the
  // message then names no page).
  std::int32_t page = 0;
  // The value of the limit that was reached, in its own unit.
  std::uint64_t limit = 0;
  // What the message names beside the limit, for the kinds that say so.
  std::string detail;
  // The object the notice is about, for the kinds that name one (0: none;
  // object 0 is never in use).
  std::uint32_t object = 0;

  PageNotice() = default;
  PageNotice(NoticeKind k, std::int32_t p, std::uint64_t l, std::string d = {}, std::uint32_t obj = 0)
      : kind(k), page(p), limit(l), detail(std::move(d)), object(obj) {}

  // Whether the page's result is still whole in substance (only its
  // arrangement is plainer, or a part that could not be held is missing
  // while the rest of the page is kept): such a notice is a warning
  // wherever it appears, while the others make a one-page call fail.
  bool result_usable() const noexcept {
    return kind == NoticeKind::BoxSearchBudget || kind == NoticeKind::GroupingBudget ||
           kind == NoticeKind::CMapDataUnreadable || kind == NoticeKind::EmbeddedCMapUnread ||
           kind == NoticeKind::EncodingIgnored || kind == NoticeKind::FontUnreadable || kind == NoticeKind::PathCut ||
           kind == NoticeKind::ResourcesUnreadable || kind == NoticeKind::ToUnicodeByCid ||
           kind == NoticeKind::ImageSamplesShort || kind == NoticeKind::FormResourcesUnreadable;
  }

  // "page N: ..." naming the limit and its value, and the object when the
  // notice names one.
  std::string message() const;
  // The message as a one-page call's error gives it: it names the 0-based
  // page index the caller gave (page_index_prefix), not the page number.
  std::string message_for_index(std::size_t index) const;
  // What notices of one cause on different pages share: the message
  // without the page, without the object (a page not loaded reads "page
  // objects cannot be read: ..." there) and without the detail's own
  // page text (see kObjectHere).
  std::string cause_text() const;

  friend bool operator==(const PageNotice&, const PageNotice&) = default;

 private:
  // The message without the page, with or without the object.
  std::string text(bool with_object) const;
  // `detail` with its marks spelled out (with the object) or left out.
  std::string detail_text(bool with_object) const;
};

using PageNotices = std::vector<PageNotice>;

// Appends `notice` unless `notices` holds an equal one: a page is told of
// each notice once, however often its run meets the cause.
void add_notice_once(PageNotices& notices, PageNotice notice);

// "page index N: ", the start of an error about the page at 0-based index
// N: what a one-page call names, the index it was given.
std::string page_index_prefix(std::size_t index);

}  // namespace marlven
