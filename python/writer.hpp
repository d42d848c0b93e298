// PyWriter: the byte writer (core/utils/byte_writer.hpp) over a Python file
// object, through which the converter classes and TagExtractor write.
//
// write_all calls the object's `write` with one bytes object (none for an
// empty piece) and does not look at what it returns; flush calls `flush`
// only when the object has one. An exception the object raises is taken
// out of the interpreter and returned as the error's message ("TypeError:
// ..."); the owners discard it, so a failing file object loses the pieces
// it refused and nothing reaches their callers.
//
// Each operation holds the interpreter lock for its call (taking it when
// the thread does not hold it). The owner's Python object keeps the file
// object through this writer: its GC support visits object() and clears
// it with clear(), after which writes are refused without a call.
#pragma once

#include "binding.hpp"
#include "utils/byte_writer.hpp"

namespace marlven::py {

class PyWriter {
 public:
  // Takes a new reference to `outfp` (any object; not examined).
  explicit PyWriter(PyObject* outfp) noexcept : outfp_(Ref::borrow(outfp)) {}

  WriteResult write_all(ByteView bytes);
  WriteResult write_all(std::string_view text) { return write_all(as_bytes(text)); }
  WriteResult flush();

  PyObject* object() const noexcept { return outfp_.get(); }
  void clear() noexcept { outfp_ = Ref(); }

 private:
  Ref outfp_;
};

static_assert(ByteWriter<PyWriter>);

}  // namespace marlven::py
