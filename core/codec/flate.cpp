#include "codec/flate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace marlven {

namespace {

// Input is handed to zlib in pieces of this size; the salvage pass
// produces its output in windows of kSalvageWindow bytes.
constexpr std::size_t kInflateInputChunk = 32 * 1024;
constexpr std::size_t kSalvageWindow = 4096;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&zs_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const noexcept { return ok_; }
  z_stream& zs() noexcept { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

// Why a strict pass stopped short of a whole stream.
enum class Stop { Complete, Limit, InputEnded, Checksum, Damaged };

// One pass over the input into a doubling buffer; `message` gets zlib's
// text when the data is damaged before its end. A refusal of `meter` stops
// the pass as the limit does.
Stop inflate_strict(ByteView in, std::size_t limit, Bytes& out, std::string& message, MemoryMeter* meter) {
  Inflater inflater;
  if (!inflater.ok()) {
    message = "cannot start the decoder";
    return Stop::Damaged;
  }
  z_stream& zs = inflater.zs();
  std::size_t produced = 0;
  std::size_t in_pos = 0;
  if (!metered_resize(out, std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 1024), limit), meter)) {
    return Stop::Limit;
  }
  while (true) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t chunk = std::min(kInflateInputChunk, in.size() - in_pos);
      zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
      zs.avail_in = static_cast<uInt>(chunk);
      in_pos += chunk;
    }
    if (produced == out.size()) {
      if (out.size() >= limit || !metered_resize(out, std::min(out.size() * 2, limit), meter)) {
        out.resize(produced);
        return Stop::Limit;
      }
    }
    const std::size_t space = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(space);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += space - zs.avail_out;
    const bool input_done = zs.avail_in == 0 && in_pos == in.size();
    if (ret == Z_STREAM_END) {
      out.resize(produced);
      return Stop::Complete;
    }
    if (ret == Z_OK && !(input_done && zs.avail_out != 0)) continue;
    if (ret == Z_BUF_ERROR && !input_done) continue;
    out.resize(produced);
    if (ret == Z_OK || ret == Z_BUF_ERROR) return Stop::InputEnded;
    // zlib checks the Adler-32 only after the last DEFLATE block: this
    // message means every byte of the data is in the output.
    if (ret == Z_DATA_ERROR && zs.msg != nullptr && std::strcmp(zs.msg, "incorrect data check") == 0) {
      return Stop::Checksum;
    }
    message = zs.msg != nullptr ? zs.msg : "stream error";
    return Stop::Damaged;
  }
}

// Inflates as much of a damaged zlib stream as possible, step by step.
Bytes inflate_salvage(ByteView in, std::size_t limit, MemoryMeter* meter) {
  Bytes out;
  if (!metered_reserve(out, in.size() > limit / 2 ? limit : in.size() * 2, meter)) return out;
  Inflater inflater;
  if (!inflater.ok()) return out;
  z_stream& zs = inflater.zs();
  std::size_t pos = 0;
  while (pos < in.size() && out.size() < limit) {
    const std::size_t old = out.size();
    const std::size_t window = std::min(kSalvageWindow, limit - old);
    // Grown by doubling, as the strict pass does.
    if (old + window > out.capacity()) {
      if (!metered_reserve(out, std::min(std::max(old + window, out.capacity() * 2), limit), meter)) break;
    }
    out.resize(old + window);
    const std::size_t avail = std::min<std::size_t>(in.size() - pos, 1u << 30);
    zs.next_in = const_cast<Bytef*>(in.data() + pos);
    zs.avail_in = static_cast<uInt>(avail);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(window);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t consumed = avail - zs.avail_in;
    const std::size_t produced = window - zs.avail_out;
    out.resize(old + produced);
    // A step that only flushed pending output consumed nothing but made
    // progress; skip a byte only when nothing moved at all.
    if (consumed > 0) {
      pos += consumed;
    } else if (produced == 0) {
      pos += 1;
    }
    if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
  }
  return out;
}

}  // namespace

Inflated inflate_zlib(ByteView in, std::size_t limit, MemoryMeter* meter) {
  Inflated result;
  switch (inflate_strict(in, limit, result.data, result.damage, meter)) {
    case Stop::Complete:
      result.end = InflateEnd::Complete;
      break;
    case Stop::Limit:
      result.end = InflateEnd::Limit;
      break;
    case Stop::InputEnded:
    case Stop::Checksum:
      // Everything the data holds was inflated; a second pass would give
      // the same bytes.
      result.end = InflateEnd::Damaged;
      break;
    case Stop::Damaged:
      if (meter) meter->give_back(result.data.capacity());
      result.data = Bytes();
      result.data = inflate_salvage(in, limit, meter);
      result.end = result.data.size() >= limit ? InflateEnd::Limit : InflateEnd::Damaged;
      result.passes = 2;
      break;
  }
  return result;
}

}  // namespace marlven
