// The FlateDecode filter: zlib data (header, DEFLATE data, Adler-32),
// inflated in one pass under an output limit, keeping what damaged data
// yields instead of failing.
#pragma once

#include <cstddef>
#include <string>

#include "model/bytes.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// How one inflation ended.
enum class InflateEnd {
  Complete,  // the zlib stream ended and its checksum matched
  Damaged,   // the data is damaged; the output is what it yielded
  Limit,     // the output reached the limit and was cut there
  Refused,   // the meter refused room; the output is what came before
};

struct Inflated {
  Bytes data;
  InflateEnd end = InflateEnd::Complete;
  // Passes over the input: 1, or 2 when a damaged stream was inflated a
  // second time step by step.
  unsigned passes = 1;
  // The decoder's text when the data is damaged before its end (a stream
  // that only ends early or fails its checksum leaves this empty).
  std::string damage;
};

// Inflates `in`, producing at most `limit` bytes. Never fails: damaged data
// yields every byte inflated before the damage, and output past the limit
// is cut there.
//
// Data that only lacks the end of its checksum, or whose checksum does not
// match (streams cut one byte before their /Length, writers that get the
// checksum wrong), is whole after one pass and is taken as it is. Data
// damaged earlier is inflated again step by step into a small window,
// skipping a byte wherever nothing moves, so that what zlib yields in
// small steps is kept too.
//
// With a meter, the output's room is taken from it before it is allocated
// (a refusal stops the output there, InflateEnd::Refused); on return the
// capacity of `data` is what stays counted.
Inflated inflate_zlib(ByteView in, std::size_t limit, MemoryMeter* meter = nullptr);

}  // namespace marlven
