// The in-memory writer that batch text extraction writes into. The
// ByteWriter seam it fulfils, and the rule that converters discard write
// errors, are in utils/byte_writer.hpp (included here).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/bytes.hpp"
#include "utils/byte_writer.hpp"

namespace marlven {

// Appends everything to one string; never fails. The string holds bytes
// as written (the converters write UTF-8 text).
class MemoryWriter {
 public:
  WriteResult write_all(ByteView bytes) {
    buffer_.append(as_chars(bytes));
    return {};
  }
  WriteResult write_all(std::string_view text) {
    buffer_.append(text);
    return {};
  }
  WriteResult flush() noexcept { return {}; }

  const std::string& buffer() const noexcept { return buffer_; }
  // Moves the bytes written so far out; the writer starts empty again.
  std::string take() noexcept { return std::exchange(buffer_, std::string()); }
  void clear() noexcept { buffer_.clear(); }

 private:
  std::string buffer_;
};

static_assert(ByteWriter<MemoryWriter>);

}  // namespace marlven
