// Per-page notices: a page that ran into one of the work or size limits
// of core/model/limits.hpp carries a notice of it in its result, so that
// the caller can tell a page cut short or searched in part from a page
// that has nothing more; so does the empty page that stands in for one
// that could not be loaded in a multi-page call. Notices are plain values made on the worker that
// laid the page out; the binding layer turns them into warnings or errors
// on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
  // The page's content budget (kMaxPageContentBytes) was spent: later
  // forms were skipped, their content is missing.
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
  // says why and which box the stand-in has; `limit` is unused.
  PageNotLoaded,
  // A Type0 font's embedded encoding CMap gave no CMap (it cannot be
  // decoded or maps no code): the font reads its codes by the CMap's name.
  // `detail` names the font and says why.
  EmbeddedCMapUnread,
  // A Type0 font's embedded encoding CMap was cut at its entry limit
  // (kMaxEmbeddedCMapEntries): codes past the cut are not read. `detail`
  // names the font.
  EmbeddedCMapCut,
  // A simple font's /Encoding is of a kind no font can use (a stream, a
  // number, a reference to a missing object): its codes are read as
  // without one. `detail` names the font and the kind.
  EncodingIgnored,
  // A font resource the content selects (Tf) and shows text in is a
  // reference to an object that cannot be read; its text went through the
  // font in use before it. `detail` names the resource, the object and the
  // reason; `limit` is unused.
  FontUnreadable,
};

struct PageNotice {
  NoticeKind kind = NoticeKind::ItemLimit;
  // The page number the result carries (0: not known, the message then
  // names no page).
  std::int32_t page = 0;
  // The value of the limit that was reached, in its own unit.
  std::uint64_t limit = 0;
  // What the message names beside the limit, for the kinds that say so.
  std::string detail;

  PageNotice() = default;
  PageNotice(NoticeKind k, std::int32_t p, std::uint64_t l, std::string d = {})
      : kind(k), page(p), limit(l), detail(std::move(d)) {}

  // Whether the page's result is still whole in substance (only its
  // arrangement is plainer): such a notice is a warning wherever it
  // appears, while the others make a one-page call fail.
  bool result_usable() const noexcept {
    return kind == NoticeKind::BoxSearchBudget || kind == NoticeKind::GroupingBudget ||
           kind == NoticeKind::CMapDataUnreadable || kind == NoticeKind::EmbeddedCMapUnread ||
           kind == NoticeKind::EncodingIgnored || kind == NoticeKind::FontUnreadable;
  }

  // "page N: ..." naming the limit and its value; for PageNotLoaded the
  // detail alone.
  std::string message() const;
  // The message without the page: what notices of one cause on different
  // pages share (for PageNotLoaded the detail after its "page index N: ").
  std::string cause_text() const;

  friend bool operator==(const PageNotice&, const PageNotice&) = default;
};

using PageNotices = std::vector<PageNotice>;

}  // namespace marlven
