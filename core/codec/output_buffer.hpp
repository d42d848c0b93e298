// Growable output of the stream decoders, with an optional size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "utils/memory_meter.hpp"

namespace marlven {

// The largest output a decoder may produce; no value means no limit. A
// decoder whose output would pass the limit stops and fails with
// `output_limit_error`; nothing it decoded is returned.
using OutputLimit = std::optional<std::size_t>;

inline PdfError output_limit_error(std::size_t limit) {
  return PdfError::decode("decoded data exceeds the limit of " + std::to_string(limit) + " bytes");
}

// Appends go through `extend`, which hands out room for n more bytes (grown
// geometrically, never allocated past the limit) or null when the limit
// would be passed. With a meter, the room is taken from it before it is
// allocated (a refusal reads as the limit); the finished bytes' capacity
// stays counted for their holder, and a buffer dropped unfinished gives its
// count back.
class OutputBuffer {
 public:
  OutputBuffer(OutputLimit limit, std::size_t expected, MemoryMeter* meter = nullptr) : limit_(limit), meter_(meter) {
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
  PdfError limit_error() const { return output_limit_error(limit_.value_or(0)); }

 private:
  bool grow(std::size_t n) {
    const std::size_t need = len_ + n;
    if (need < len_) return false;
    if (limit_ && need > *limit_) return false;
    std::size_t cap = buf_.size() < 4096 ? 4096 : buf_.size() * 2;
    if (cap < need) cap = need;
    if (limit_ && cap > *limit_) cap = *limit_;
    return metered_resize(buf_, cap, meter_);
  }

  OutputLimit limit_;
  MemoryMeter* meter_;
  Bytes buf_;
  std::size_t len_ = 0;
};

}  // namespace marlven
