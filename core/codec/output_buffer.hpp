// Growable output of the stream decoders, with an optional size limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// The largest output a decoder may produce; no value means no limit. A
// decoder whose output would pass the limit stops and fails with
// `output_limit_error`, nothing it decoded returned; one given a `cut` flag
// instead keeps its output up to the limit and sets the flag.
using OutputLimit = std::optional<std::size_t>;

inline PdfError output_limit_error(std::size_t limit) {
  return PdfError::decode("decoded data exceeds the limit of " + std::to_string(limit) + " bytes")
      .because(ErrorReason::OutputLimit);
}

// The error of a decoding whose memory meter refused room: the call was
// cancelled, so the output is not cut but dropped.
inline PdfError meter_refused_error() {
  return PdfError::decode("decoding stopped: nobody reads the result").because(ErrorReason::MeterRefused);
}

// Appends go through `extend`, which hands out room for n more bytes (grown
// geometrically, never allocated past the limit) or null when the limit
// would be passed or the meter refuses. With a meter, the room is taken
// from it before it is allocated; the finished bytes' capacity stays
// counted for their holder, and a buffer dropped unfinished gives its count
// back. A decoder whose `extend` failed ends with `stop`, handing it the
// bytes it could not place.
class OutputBuffer {
 public:
  // With `cut`, output past the limit is cut there and *cut set (stop);
  // without, passing the limit fails.
  OutputBuffer(OutputLimit limit, std::size_t expected, MemoryMeter* meter = nullptr, bool* cut = nullptr)
      : limit_(limit), meter_(meter), cut_(cut) {
    if (limit_ && expected > *limit_) expected = *limit_;
    (void)metered_resize(buf_, expected, meter_);
  }
  ~OutputBuffer() {
    if (meter_) meter_->give_back(buf_.capacity());
  }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::uint8_t* extend(std::size_t n) {
    if (n > buf_.size() - len_) {
      if (!grow(n)) return nullptr;
    }
    std::uint8_t* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  bool push(std::uint8_t b) {
    std::uint8_t* p = extend(1);
    if (p == nullptr) return false;
    *p = b;
    return true;
  }

  std::uint8_t* data() noexcept { return buf_.data(); }
  std::size_t size() const noexcept { return len_; }
  Bytes finish() && {
    buf_.resize(len_);
    Bytes out = std::move(buf_);
    buf_ = Bytes();
    return out;
  }
  // The end of a decoding whose `extend` failed for `pending`, the bytes it
  // meant to append: a refusal of the meter fails (meter_refused_error), as
  // does the limit without a cut flag (output_limit_error); with one, what
  // fits of `pending` is appended, the flag set and the bytes up to the
  // limit returned.
  Result<Bytes> stop(ByteView pending) && {
    if (refused_) return fail(meter_refused_error());
    if (cut_ == nullptr || !limit_) return fail(output_limit_error(limit_.value_or(0)));
    const std::size_t fits = std::min(pending.size(), *limit_ - len_);
    if (fits > 0) {
      std::uint8_t* o = extend(fits);
      if (o == nullptr) return fail(meter_refused_error());
      std::memcpy(o, pending.data(), fits);
    }
    *cut_ = true;
    return std::move(*this).finish();
  }

 private:
  bool grow(std::size_t n) {
    const std::size_t need = len_ + n;
    if (need < len_) return false;
    if (limit_ && need > *limit_) return false;
    std::size_t cap = buf_.size() < 4096 ? 4096 : buf_.size() * 2;
    if (cap < need) cap = need;
    if (limit_ && cap > *limit_) cap = *limit_;
    if (metered_resize(buf_, cap, meter_)) return true;
    refused_ = true;
    return false;
  }

  OutputLimit limit_;
  MemoryMeter* meter_;
  bool* cut_;
  bool refused_ = false;
  Bytes buf_;
  std::size_t len_ = 0;
};

}  // namespace marlven
