#include "codec/flate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "model/limits.hpp"

namespace marlven {

namespace {

// Input is handed to zlib in pieces of this size; the salvage pass
// produces its output in windows of kSalvageWindow bytes.
constexpr std::size_t kInflateInputChunk = 32 * 1024;
constexpr std::size_t kSalvageWindow = 4096;
// Output a strict pass doubles its buffer up to; past it the output goes
// into pieces of this size (InflateOutput). Ordinary streams never reach
// it; a bomb's output is then written once into pieces and copied once.
constexpr std::size_t kInflatePieceBytes = std::size_t{8} << 20;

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
enum class Stop { Complete, Limit, Refused, InputEnded, Checksum, Damaged };

// The output of a strict pass: a buffer that doubles up to
// kInflatePieceBytes, then pieces of that size, joined once at the end
// into a buffer of the exact size. Doubling further would copy every byte
// again at each step, fault in fresh pages for each larger buffer, and
// leave up to half the result's room unused. With a meter, every buffer is
// taken from it before it is allocated; once finished, the capacity of the
// result is what stays counted.
class InflateOutput {
 public:
  InflateOutput(Bytes& out, std::size_t limit, MemoryMeter* meter) noexcept : out_(out), limit_(limit), meter_(meter) {}
  InflateOutput(const InflateOutput&) = delete;
  InflateOutput& operator=(const InflateOutput&) = delete;
  ~InflateOutput() { drop_pieces(); }

  // Room for the first bytes; false when the meter refuses it.
  bool start(std::size_t guess) {
    return metered_resize(out_, std::min({std::max<std::size_t>(guess, 1024), limit_, kInflatePieceBytes}), meter_);
  }
  // Makes room after the bytes produced, when there is none; false at the
  // limit or when the meter refuses (refused() tells which).
  bool room() {
    if (used_ < current().size()) return true;
    if (total_ >= limit_) return false;
    if (pieces_.empty() && out_.size() < kInflatePieceBytes) {
      refused_ = !metered_resize(out_, std::min({out_.size() * 2, limit_, kInflatePieceBytes}), meter_);
      return !refused_;
    }
    Bytes piece;
    if (!metered_resize(piece, std::min(kInflatePieceBytes, limit_ - total_), meter_)) {
      refused_ = true;
      return false;
    }
    pieces_.push_back(std::move(piece));
    used_ = 0;
    return true;
  }
  bool refused() const noexcept { return refused_; }
  std::uint8_t* next() noexcept { return current().data() + used_; }
  std::size_t space() const noexcept { return current().size() - used_; }
  void produced(std::size_t n) noexcept {
    used_ += n;
    total_ += n;
  }
  // Leaves in `out` every byte produced; false when the meter refuses the
  // joined buffer, and `out` then holds only the first buffer's bytes (a
  // cut, as at the limit).
  bool finish() {
    if (pieces_.empty()) {
      out_.resize(used_);
      return true;
    }
    bool joined_all = false;
    Bytes joined;
    if (metered_reserve(joined, total_, meter_)) {
      joined.insert(joined.end(), out_.begin(), out_.end());
      for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Bytes& p = pieces_[i];
        const std::size_t n = i + 1 == pieces_.size() ? used_ : p.size();
        joined.insert(joined.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (meter_) meter_->give_back(out_.capacity());
      out_ = std::move(joined);
      joined_all = true;
    }
    drop_pieces();
    return joined_all;
  }

 private:
  const Bytes& current() const noexcept { return pieces_.empty() ? out_ : pieces_.back(); }
  Bytes& current() noexcept { return pieces_.empty() ? out_ : pieces_.back(); }
  void drop_pieces() noexcept {
    for (const Bytes& p : pieces_) {
      if (meter_) meter_->give_back(p.capacity());
    }
    pieces_.clear();
  }

  Bytes& out_;
  const std::size_t limit_;
  MemoryMeter* meter_;
  std::vector<Bytes> pieces_;
  bool refused_ = false;
  std::size_t used_ = 0;   // bytes produced into the current buffer
  std::size_t total_ = 0;  // bytes produced in all
};

// One pass over the input (InflateOutput); `message` gets zlib's text when
// the data is damaged before its end. A refusal of `meter` stops the pass
// (Stop::Refused).
Stop inflate_strict(ByteView in, std::size_t limit, Bytes& out, std::string& message, MemoryMeter* meter) {
  Inflater inflater;
  if (!inflater.ok()) {
    message = "cannot start the decoder";
    return Stop::Damaged;
  }
  z_stream& zs = inflater.zs();
  std::size_t in_pos = 0;
  InflateOutput output(out, limit, meter);
  if (!output.start(in.size() > SIZE_MAX / 4 ? SIZE_MAX : in.size() * 4)) return Stop::Refused;
  while (true) {
    if (zs.avail_in == 0 && in_pos < in.size()) {
      const std::size_t chunk = std::min(kInflateInputChunk, in.size() - in_pos);
      zs.next_in = const_cast<Bytef*>(in.data() + in_pos);
      zs.avail_in = static_cast<uInt>(chunk);
      in_pos += chunk;
    }
    if (!output.room()) {
      if (output.refused()) return Stop::Refused;
      return output.finish() ? Stop::Limit : Stop::Refused;
    }
    const std::size_t space = std::min<std::size_t>(output.space(), UINT_MAX);
    zs.next_out = output.next();
    zs.avail_out = static_cast<uInt>(space);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    output.produced(space - zs.avail_out);
    const bool input_done = zs.avail_in == 0 && in_pos == in.size();
    if (ret == Z_STREAM_END) return output.finish() ? Stop::Complete : Stop::Refused;
    if (ret == Z_OK && !(input_done && zs.avail_out != 0)) continue;
    if (ret == Z_BUF_ERROR && !input_done) continue;
    if (!output.finish()) return Stop::Refused;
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

// The whole-buffer decoder: several times faster than zlib's streaming
// one on the small streams of page content and fonts, but it yields
// nothing from damaged data and needs room for all of the output at once.
// It decodes into a scratch buffer of its thread; only a stream that ends
// there with its checksum matching is taken, and the streaming pass below
// handles every other (damaged, past the limit or the scratch, with a
// preset dictionary), so results never depend on which decoder ran.
class WholeDecoder {
 public:
  WholeDecoder() : d_(libdeflate_alloc_decompressor()) {}
  WholeDecoder(const WholeDecoder&) = delete;
  WholeDecoder& operator=(const WholeDecoder&) = delete;
  ~WholeDecoder() {
    if (d_ != nullptr) libdeflate_free_decompressor(d_);
  }

  // The inflated bytes of `in` when it is one whole, sound zlib stream of
  // fewer than `limit` bytes, decoded within kInflateScratchBytes; else
  // nothing. Valid until the next call on this thread.
  std::optional<ByteView> decode(ByteView in, std::size_t limit) {
    if (d_ == nullptr) return std::nullopt;
    const std::size_t most = std::min(limit, kInflateScratchBytes);
    // Content streams inflate to some four to six times their size.
    std::size_t want = std::min(most, std::max<std::size_t>(in.size() > most / 8 ? most : in.size() * 8, 1u << 16));
    for (;;) {
      if (scratch_size_ < want) {
        scratch_.reset(new (std::nothrow) std::uint8_t[want]);
        scratch_size_ = scratch_ ? want : 0;
        if (!scratch_) return std::nullopt;
      }
      std::size_t in_used = 0, out_size = 0;
      const libdeflate_result r =
          libdeflate_zlib_decompress_ex(d_, in.data(), in.size(), scratch_.get(), scratch_size_, &in_used, &out_size);
      if (r == LIBDEFLATE_SUCCESS) {
        // A stream that ends exactly at the limit is left to the streaming
        // pass, which tells whether it was cut there.
        if (out_size >= limit) return std::nullopt;
        return ByteView(scratch_.get(), out_size);
      }
      // Each try decodes from the start: a stream past the first guess
      // gets one more, with all the room there is.
      if (r != LIBDEFLATE_INSUFFICIENT_SPACE || scratch_size_ >= most) return std::nullopt;
      want = most;
    }
  }

 private:
  libdeflate_decompressor* d_;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::size_t scratch_size_ = 0;
};

// Inflates `in` whole (WholeDecoder) and writes the bytes into `out` in the
// buffers a streaming pass would have taken (InflateOutput), so that memory
// and its charges are the same whichever decoder ran. Stop::Complete, or
// Stop::Damaged when the streaming pass must run instead (`out` then holds
// nothing charged).
Stop inflate_whole(ByteView in, std::size_t limit, Bytes& out, MemoryMeter* meter) {
  thread_local WholeDecoder decoder;
  const std::optional<ByteView> data = decoder.decode(in, limit);
  if (!data) return Stop::Damaged;
  bool written = false;
  {
    InflateOutput output(out, limit, meter);
    if (output.start(in.size() > SIZE_MAX / 4 ? SIZE_MAX : in.size() * 4)) {
      std::size_t at = 0;
      for (;;) {
        const std::size_t n = std::min(output.space(), data->size() - at);
        std::memcpy(output.next(), data->data() + at, n);
        output.produced(n);
        at += n;
        if (at == data->size()) {
          written = output.finish();
          break;
        }
        if (!output.room()) break;
      }
    }
  }
  if (written) return Stop::Complete;
  if (meter) meter->give_back(out.capacity());
  out = Bytes();
  return Stop::Damaged;
}

// Inflates as much of a damaged zlib stream as possible, step by step;
// `refused` is set when the meter refused room.
Bytes inflate_salvage(ByteView in, std::size_t limit, MemoryMeter* meter, bool& refused) {
  Bytes out;
  if (!metered_reserve(out, in.size() > limit / 2 ? limit : in.size() * 2, meter)) {
    refused = true;
    return out;
  }
  Inflater inflater;
  if (!inflater.ok()) return out;
  z_stream& zs = inflater.zs();
  std::size_t pos = 0;
  while (pos < in.size() && out.size() < limit) {
    const std::size_t old = out.size();
    const std::size_t window = std::min(kSalvageWindow, limit - old);
    // Grown by doubling, as the strict pass does.
    if (old + window > out.capacity()) {
      if (!metered_reserve(out, std::min(std::max(old + window, out.capacity() * 2), limit), meter)) {
        refused = true;
        break;
      }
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
  Stop stop = inflate_whole(in, limit, result.data, meter);
  if (stop != Stop::Complete) stop = inflate_strict(in, limit, result.data, result.damage, meter);
  switch (stop) {
    case Stop::Complete:
      result.end = InflateEnd::Complete;
      break;
    case Stop::Limit:
      result.end = InflateEnd::Limit;
      break;
    case Stop::Refused:
      result.end = InflateEnd::Refused;
      break;
    case Stop::InputEnded:
    case Stop::Checksum:
      // Everything the data holds was inflated; a second pass would give
      // the same bytes.
      result.end = InflateEnd::Damaged;
      break;
    case Stop::Damaged: {
      if (meter) meter->give_back(result.data.capacity());
      result.data = Bytes();
      bool refused = false;
      result.data = inflate_salvage(in, limit, meter, refused);
      result.end = refused                       ? InflateEnd::Refused
                   : result.data.size() >= limit ? InflateEnd::Limit
                                                 : InflateEnd::Damaged;
      result.passes = 2;
      break;
    }
  }
  return result;
}

}  // namespace marlven
