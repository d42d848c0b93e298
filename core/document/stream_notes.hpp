// What reading a document's streams met that a caller should hear of: data
// whose /Length did not match its "endstream", data under a filter the
// reader does not decode, and objects found only inside another stream's
// data. Each is noticed wherever the stream or object is read, on any
// thread, and reported with the document's own notices
// (PDFDocument::recovery_notices): one line per cause, naming the streams
// or objects.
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
  // Stream `objid`'s /Filter array holds an element that is not a name:
  // its chain cannot be decoded.
  void nameless_filter(std::uint32_t objid);
  // Object `objid` was read from a header found only inside the data of a
  // stream the file scan passed over.
  void found_inside_stream(std::uint32_t objid);

  // One line per cause, the /Length one first, then the filters in the
  // order first met, then a filter that is not a name, then the objects
  // found inside streams:
  //   "stream 4: /Length does not match 'endstream'; read up to 'endstream'"
  //   "streams 4, 7: filter /BrotliDecode is not supported; their data is left out"
  //   "stream 5: a filter that is not a name is not supported; its data is left out"
  //   "objects 3, 5: found only inside the data of another stream; read from there"
  // A cause lists the smallest kNoticeStreamsListed numbers met,
  // then ", ..." when there are more, whatever the order they were met in;
  // the filters met past kMaxNoticeFilterNames names share one line
  // ("another filter is not supported").
  std::vector<std::string> lines() const;
  // Forgets everything noticed so far.
  void clear();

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
  bool nameless_met_ = false;
  Cause nameless_;
  bool inside_met_ = false;
  Cause inside_;
};

}  // namespace marlven
