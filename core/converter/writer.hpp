// The byte writer: the one seam between the converters and their output.
//
// A writer has two operations, write_all (hand over all the given bytes)
// and flush (push out anything buffered), each answering success or an I/O
// error. Converters are templates over the writer type (the ByteWriter
// concept), so a write costs no virtual call; two writers exist: the
// in-memory MemoryWriter below, which batch text extraction writes into,
// and the binding's writer over a Python file object.
//
// Every converter discards write errors and carries on with the next
// piece: a failing writer loses the pieces it refused, nothing more.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "model/bytes.hpp"

namespace marlven {

// A writer's failure: the text of what went wrong (an errno message, or the
// text of the exception a Python file object raised).
struct WriteError {
  std::string message;
};

using WriteResult = std::expected<void, WriteError>;

template <class W>
concept ByteWriter = requires(W& w, ByteView bytes) {
  { w.write_all(bytes) } -> std::same_as<WriteResult>;
  { w.flush() } -> std::same_as<WriteResult>;
};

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
