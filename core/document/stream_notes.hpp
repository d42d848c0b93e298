// What reading a document's streams met that a caller should hear of: data
// whose /Length did not match its "endstream", and data under a filter the
// reader does not decode. Both are noticed wherever the stream is parsed or
// decoded, on any thread, and reported with the document's own notices
// (PDFDocument::recovery_notices): one line per cause, naming the streams.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marlven {

class StreamNotes {
 public:
  // Stream `objid` was read up to its "endstream": its /Length was missing,
  // unusable or wrong.
  void length_mismatch(std::uint32_t objid);
  // Stream `objid` is under `filter`, which the reader does not decode: its
  // data reached its reader as stored.
  void unsupported_filter(std::uint32_t objid, std::string_view filter);

  // One line per cause, the /Length one first, then the filters in the
  // order first met:
  //   "stream 4: /Length does not match 'endstream'; read up to 'endstream'"
  //   "streams 4, 7: filter /BrotliDecode is not supported; their data is left out"
  // A cause lists the smallest kNoticeStreamsListed stream numbers met,
  // then ", ..." when there are more, whatever the order they were met in;
  // the filters met past kMaxNoticeFilterNames names share one line
  // ("another filter is not supported").
  std::vector<std::string> lines() const;

 private:
  struct Cause {
    std::string filter;                 // empty for the /Length cause
    std::vector<std::uint32_t> listed;  // the smallest numbers met, ascending
    bool more = false;                  // numbers met beyond `listed`
    void add(std::uint32_t objid);
  };

  mutable std::mutex mutex_;
  bool length_met_ = false;
  Cause length_;
  // At most kMaxNoticeFilterNames causes, one per filter name; the names
  // met after them share `other_`.
  std::vector<Cause> filters_;
  bool other_met_ = false;
  Cause other_;
};

}  // namespace marlven
