// Where a stream's data ends: the one rule the reader of every stream and
// the file scan follow, and the record of the file's "endstream" keywords
// it consults when a stream's /Length does not settle the question.
//
// The data of a sound stream ends where its /Length says, "endstream"
// following after white space: that is seen in the few bytes after the
// declared end, and such a file pays no search of its bytes. Only a
// /Length that misses (or one followed by a long run of white space) asks
// the record, which searches the file from its start as far as the
// question needs, once: later questions read what was found.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/bytes.hpp"

namespace marlven {

// The extent of a stream's data, counted from its start.
struct StreamExtent {
  // How the end was found.
  enum class By {
    Length,    // /Length: only white space lies between its end and "endstream"
    NearEnd,   // the "endstream" nearest the end /Length gives, within kEndstreamNearBytes
    Searched,  // the first "endstream" from the data's start (or the end of the file)
  };
  std::size_t length = 0;
  By by = By::Searched;
  friend bool operator==(const StreamExtent&, const StreamExtent&) = default;
};

// Every "endstream" of one file that begins a token, found lazily: the
// file is searched from its start as far as a question needs, never twice.
// "endstream" begins a token at the start of the file and after white space
// or a delimiter that ends a token (")", ">", "[", "]", "{", "}"); after
// "(", "<", "/" or "%" it lies in a string, hex string, name or comment,
// and after a regular byte ("eendstream", binary data) it is no keyword.
//
// One index serves a document's every reader on any thread: each question
// holds its lock for its length (a search of the bytes it needs included,
// never a parse).
class EndstreamIndex {
 public:
  static constexpr std::size_t kNoNext = static_cast<std::size_t>(-1);

  explicit EndstreamIndex(ByteView file) : d_(file) {}
  EndstreamIndex(const EndstreamIndex&) = delete;
  EndstreamIndex& operator=(const EndstreamIndex&) = delete;

  // The extent of the data of a stream that starts at `start` of the file,
  // given its /Length (none when it is no integer of at least 0 whose bytes
  // stay within the file):
  // - /Length bytes when only white space lies between their end and the
  //   next "endstream" (however much: the run of white space before each
  //   "endstream" is measured once and remembered);
  // - else the "endstream" within kEndstreamNearBytes of the declared end
  //   either way, one that white space and "endobj" follow before any
  //   other, then the nearest; one at or past `next_object` (where the file
  //   lists the next object) ends another stream and is never taken;
  // - else the first "endstream" from the data's start, or the end of the
  //   file without one.
  // The end of line (CR, LF or CR LF) just before the "endstream" taken is
  // no part of the data. "endstream" right at `start` ends the data
  // whatever comes before it.
  StreamExtent extent(std::size_t start, std::optional<std::size_t> declared, std::size_t next_object = kNoNext);

  // How far into the file the search has gone (every "endstream" that
  // begins before it is known).
  std::size_t searched() const;

 private:
  // Searches the file up to `until` (at least).
  void search_to(std::size_t until);
  // The index in positions_ of the first "endstream" at or after `pos`.
  std::optional<std::size_t> first_from(std::size_t pos);
  // The start of the run of white space that ends at positions_[i].
  std::size_t run_start(std::size_t i);

  ByteView d_;
  mutable std::mutex mutex_;
  std::size_t searched_ = 0;
  std::vector<std::size_t> positions_;
  // The start of the run of white space before positions_[i], by i, for
  // those measured (only a /Length followed by a long run asks).
  std::unordered_map<std::size_t, std::size_t> run_starts_;
};

}  // namespace marlven
