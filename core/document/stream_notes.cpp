/*
 * Gathers object numbers under separate causes and turns each cause into one line of text. Every
 * recording method takes the mutex and hands its number to Cause::add, which keeps a bounded,
 * ascending list without duplicates. The fixed causes carry a flag that decides whether they are
 * reported, while a filter cause exists only once its name has been met. lines() and clear() take
 * the same mutex, so a report never sees a half-made change.
 */
#include "document/stream_notes.hpp"

#include <algorithm>

#include "model/limits.hpp"

namespace marlven {

// Takes no lock itself: the caller must hold mutex_.
void StreamNotes::Cause::add(std::uint32_t objid) {
  auto at = std::lower_bound(listed.begin(), listed.end(), objid);
  if (at != listed.end() && *at == objid) return;
  if (listed.size() < kNoticeStreamsListed) {
    listed.insert(at, objid);
    return;
  }
  // Full: the smallest numbers stay, whatever the order they come in.
  more = true;
  if (at == listed.end()) return;
  // The position is kept as an index because pop_back invalidates `at` when it points to the last
  // element. If the limit were 3 with 4, 7, 9 listed, adding 5 gives index 1, drops 9 and leaves
  // 4, 5, 7.
  const auto index = at - listed.begin();
  listed.pop_back();
  listed.insert(listed.begin() + index, objid);
}

void StreamNotes::length_mismatch(std::uint32_t objid) {
  std::lock_guard lock(mutex_);
  length_met_ = true;
  length_.add(objid);
}

void StreamNotes::unsupported_filter(std::uint32_t objid, std::string_view filter) {
  std::lock_guard lock(mutex_);
  // Known names are looked up before the limit is checked, so they keep gathering numbers once the
  // table is full.
  for (Cause& c : filters_) {
    if (c.filter == filter) {
      c.add(objid);
      return;
    }
  }
  if (filters_.size() < kMaxNoticeFilterNames) {
    filters_.push_back(Cause{std::string(filter), {}, false});
    filters_.back().add(objid);
    return;
  }
  other_met_ = true;
  other_.add(objid);
}

void StreamNotes::nameless_filter(std::uint32_t objid) {
  std::lock_guard lock(mutex_);
  nameless_met_ = true;
  nameless_.add(objid);
}

void StreamNotes::found_inside_stream(std::uint32_t objid) {
  std::lock_guard lock(mutex_);
  inside_met_ = true;
  inside_.add(objid);
}

void StreamNotes::clear() {
  std::lock_guard lock(mutex_);
  length_met_ = other_met_ = nameless_met_ = inside_met_ = false;
  length_ = other_ = nameless_ = inside_ = Cause{};
  filters_.clear();
}

std::vector<std::string> StreamNotes::lines() const {
  // "stream 4: " or "streams 4, 7, ...: ", and whether it names several.
  auto head = [](const Cause& c, std::string_view noun = "stream") {
    // `more` counts too, since a list cut to one number still stands for several.
    const bool several = c.listed.size() > 1 || c.more;
    std::string line(noun);
    line += several ? "s " : " ";
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      if (i != 0) line += ", ";
      line += std::to_string(c.listed[i]);
    }
    if (c.more) line += ", ...";
    line += ": ";
    return std::pair{std::move(line), several};
  };
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (length_met_) out.push_back(head(length_).first + "/Length does not match 'endstream'; read up to 'endstream'");
  auto filter_line = [&](const Cause& c, std::string_view what) {
    auto [line, several] = head(c);
    line += what;
    line += several ? " is not supported; their data is left out" : " is not supported; its data is left out";
    out.push_back(std::move(line));
  };
  for (const Cause& c : filters_) filter_line(c, "filter /" + c.filter);
  if (other_met_) filter_line(other_, "another filter");
  if (nameless_met_) filter_line(nameless_, "a filter that is not a name");
  if (inside_met_)
    out.push_back(head(inside_, "object").first + "found only inside the data of another stream; read from there");
  return out;
}

}  // namespace marlven
