#include "model/notice_digest.hpp"

#include <algorithm>
#include <utility>

namespace marlven {

void NoticeDigest::add(const PageNotice& notice) {
  std::string text = notice.cause_text();
  std::string key;
  key.reserve(text.size() + 1);
  key += static_cast<char>(notice.kind);
  key += text;
  auto [it, fresh] = index_.try_emplace(std::move(key), causes_.size());
  if (fresh) causes_.push_back(Cause{notice, std::move(text), 0, 0, {}});
  Cause& cause = causes_[it->second];
  if (notice.page == 0 || notice.page == cause.last_page) return;
  cause.last_page = notice.page;
  ++cause.pages;
  if (cause.listed.size() < kNoticePagesListed) {
    // Pages come in ascending order; a stray one still lists the smallest.
    cause.listed.insert(std::upper_bound(cause.listed.begin(), cause.listed.end(), notice.page), notice.page);
  } else if (notice.page < cause.listed.back()) {
    cause.listed.back() = notice.page;
    std::sort(cause.listed.begin(), cause.listed.end());
  }
}

std::vector<std::string> NoticeDigest::lines() const {
  std::vector<std::string> out;
  out.reserve(causes_.size());
  for (const Cause& c : causes_) {
    if (c.pages <= 1) {
      // One page (or none known): that page's own message.
      PageNotice one = c.first;
      if (c.pages == 1 && one.page == 0) one.page = c.last_page;
      out.push_back(one.message());
      continue;
    }
    std::string line = c.text + " (on " + std::to_string(c.pages) + " pages: ";
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      if (i != 0) line += ", ";
      line += std::to_string(c.listed[i]);
    }
    if (c.pages > c.listed.size()) line += ", ...";
    // The cause leaves the object out; the first one met is named here.
    if (c.first.object != 0) line += "; first object " + std::to_string(c.first.object);
    line += ')';
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace marlven
