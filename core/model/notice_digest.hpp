// The notices of one multi-page call, merged by cause, so that the caller
// hears of each cause once per call and not once per page: a CMap data
// file that cannot be read is met by every page that uses its font, and a
// thousand pages with a bad box would otherwise give a thousand lines.
//
// A cause is a notice's kind together with its text without the page
// number and without the object it names (PageNotice::cause_text). A
// cause met on one page keeps that page's own message
// (PageNotice::message); one met on several reads "<text> (on N pages: p1,
// p2, p3, p4, p5, ...)": N distinct page numbers (1-based, as the results
// carry them), the first kNoticePagesListed of them in ascending order,
// and ", ..." when there are more, then "; first object K" when the
// cause's first notice names object K. Notices that
// name no page (page 0) count no page: such a cause alone gives its
// message as it is.
//
// Holds a few numbers per cause whatever the page count. Pages are
// expected in ascending order, as every multi-page call delivers them; a
// page equal to the last one of its cause is the same page (a font that
// warns twice on one page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/notice.hpp"

namespace marlven {

// Page numbers one merged line lists before ", ...": enough to find the
// pages of a cause that few pages meet, short enough that a cause met on
// every page of a large document stays one short line.
inline constexpr std::size_t kNoticePagesListed = 5;

class NoticeDigest {
 public:
  void add(const PageNotice& notice);
  void add(const PageNotices& notices) {
    for (const PageNotice& n : notices) add(n);
  }

  bool empty() const noexcept { return causes_.empty(); }
  // Causes held (each gives one line).
  std::size_t size() const noexcept { return causes_.size(); }

  // One line per cause, in the order each cause was first met.
  std::vector<std::string> lines() const;

  // Forgets every cause (after its lines were given).
  void clear() noexcept {
    causes_.clear();
    index_.clear();
  }

 private:
  struct Cause {
    PageNotice first;         // its first notice, for a cause met on one page
    std::string text;         // without the page number
    std::uint64_t pages = 0;  // distinct page numbers met
    std::int32_t last_page = 0;
    std::vector<std::int32_t> listed;  // the first kNoticePagesListed pages
  };

  std::vector<Cause> causes_;
  // Kind and text of each cause -> its position in causes_.
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace marlven
