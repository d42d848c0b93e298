// The byte writer: the one seam between what writes text out (the
// converters and the tag extractor) and their output.
//
// A writer has two operations, write_all (hand over all the given bytes)
// and flush (push out anything buffered), each answering success or an I/O
// error. Converters are templates over the writer type (the ByteWriter
// concept), so a write costs no virtual call; two writers exist: the
// in-memory MemoryWriter (converter/writer.hpp), which batch text
// extraction writes into, and the binding's writer over a Python file
// object.
//
// Every converter discards write errors and carries on with the next
// piece: a failing writer loses the pieces it refused, nothing more. A
// writer may keep what went wrong for its owner to report after the call
// (the binding's writer keeps the Python exception and refuses the rest of
// the call's pieces).
#pragma once

#include <concepts>
#include <expected>
#include <string>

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

}  // namespace marlven
