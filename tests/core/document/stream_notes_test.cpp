// The notices of a document's streams: one line per cause, naming the
// smallest stream numbers whatever the order they were met in.
#include "document/stream_notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/limits.hpp"

namespace marlven {
namespace {

// A note: a stream number, with a filter name for the filter cause or
// none for the /Length cause; or of another kind.
enum class Kind { LengthOrFilter, Nameless, Inside };
struct Note {
  std::uint32_t objid;
  // A null name marks a /Length note, so `{4}` alone in the table below stands for a length
  // mismatch on stream 4.
  const char* filter = nullptr;
  // Set only for the two causes that have no filter name to carry; `filter` is not looked at for
  // them.
  Kind kind = Kind::LengthOrFilter;
};

// `lines` is the whole expected output in order, so a missing, extra or misplaced line fails the
// case.
struct Case {
  const char* what;
  std::vector<Note> notes;
  std::vector<std::string> lines;
};

TEST(StreamNotes, OneLinePerCause) {
  // The wording is the same for one stream or several, so one string serves both; the filter lines
  // change between "its" and "their" and are spelled out.
  const std::string length = "/Length does not match 'endstream'; read up to 'endstream'";
  // In the case of eight streams, 2 is met last yet comes first, and 20, 30 and 40 give way to the
  // "..." after the five smallest.
  const Case cases[] = {
      {"nothing met", {}, {}},
      {"one stream", {{4}}, {"stream 4: " + length}},
      {"the same stream twice", {{4}, {4}}, {"stream 4: " + length}},
      {"ascending", {{9}, {3}, {7}}, {"streams 3, 7, 9: " + length}},
      {"the smallest five of many",
       {{20}, {11}, {30}, {12}, {40}, {13}, {14}, {2}},
       {"streams 2, 11, 12, 13, 14, ...: " + length}},
      {"a filter", {{6, "BrotliDecode"}}, {"stream 6: filter /BrotliDecode is not supported; its data is left out"}},
      {"filters by name, the /Length line first",
       {{6, "BrotliDecode"}, {8, "Zstd"}, {5, "BrotliDecode"}, {9}},
       {"stream 9: " + length, "streams 5, 6: filter /BrotliDecode is not supported; their data is left out",
        "stream 8: filter /Zstd is not supported; its data is left out"}},
      {"a filter that is not a name, and objects found inside streams, last",
       {{5, nullptr, Kind::Inside}, {7, nullptr, Kind::Nameless}, {3, nullptr, Kind::Inside}, {6, "Zstd"}, {9}},
       {"stream 9: " + length, "stream 6: filter /Zstd is not supported; its data is left out",
        "stream 7: a filter that is not a name is not supported; its data is left out",
        "objects 3, 5: found only inside the data of another stream; read from there"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamNotes notes;
    for (const Note& n : c.notes) {
      // The kind is tested before the name, because Nameless and Inside notes also have a null
      // filter and would otherwise be counted as length mismatches.
      if (n.kind == Kind::Nameless) {
        notes.nameless_filter(n.objid);
      } else if (n.kind == Kind::Inside) {
        notes.found_inside_stream(n.objid);
      } else if (n.filter) {
        notes.unsupported_filter(n.objid, n.filter);
      } else {
        notes.length_mismatch(n.objid);
      }
    }
    EXPECT_EQ(notes.lines(), c.lines);
    // Clearing must forget the notes of every cause, or the same object would report them again.
    notes.clear();
    EXPECT_TRUE(notes.lines().empty());
  }
}

// A file naming countless filters gives a bounded number of lines.
TEST(StreamNotes, FilterNamesAreBounded) {
  StreamNotes notes;
  // Each stream brings a name of its own, so no two share a line until the limit on names is
  // reached.
  for (std::uint32_t i = 1; i <= 1000; ++i) notes.unsupported_filter(i, "F" + std::to_string(i));
  const std::vector<std::string> lines = notes.lines();
  // The extra line gathers all names past the limit. A wrong count stops the test here, before
  // front() and back() are used on a list that may be empty.
  ASSERT_EQ(lines.size(), kMaxNoticeFilterNames + 1);
  EXPECT_EQ(lines.front(), "stream 1: filter /F1 is not supported; its data is left out");
  // Streams 1 to kMaxNoticeFilterNames took the named lines, so the shared line starts at the next
  // number, shows five and ends in "...".
  EXPECT_EQ(lines.back(),
            "streams " + std::to_string(kMaxNoticeFilterNames + 1) + ", " + std::to_string(kMaxNoticeFilterNames + 2) +
                ", " + std::to_string(kMaxNoticeFilterNames + 3) + ", " + std::to_string(kMaxNoticeFilterNames + 4) +
                ", " + std::to_string(kMaxNoticeFilterNames + 5) +
                ", ...: another filter is not supported; their data is left out");
}

}  // namespace
}  // namespace marlven
