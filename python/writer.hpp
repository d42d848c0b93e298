// PyWriter: the byte writer (core/utils/byte_writer.hpp) over a Python file
// object, through which the converter classes and TagExtractor write.
//
// The converters hand it UTF-8 text. What reaches the file object depends
// on the object, looked at once when the writer is made (OutputKind):
// - a text stream (an io.TextIOBase, or an object with an `encoding`
//   attribute and a `mode` without "b") gets `str`;
// - anything else gets bytes: the UTF-8 as it is, or, for a writer made
//   with an encoding other than UTF-8, the text encoded in it through one
//   incremental encoder (so a BOM comes once), characters the encoding
//   cannot carry written as character references.
// For the markup converters a text stream whose encoding cannot carry every
// character gets the same character references, so its declaration holds.
//
// write_all calls `write` once per piece (none for an empty piece) and does
// not look at what it returns; flush calls `flush` only when the object
// has one. An exception the object raises (any, KeyboardInterrupt and
// SystemExit included) is kept, and the writer refuses further pieces
// without calling until the owner takes it back with take_failure(), which
// puts it back in the interpreter for the binding method to return: the
// caller sees the exception unchanged, and the owner stays usable.
//
// Each operation holds the interpreter lock for its call (taking it when
// the thread does not hold it). The owner's Python object keeps the file
// object through this writer: its GC support visits object() and clears
// it with clear(), after which writes are refused without a call.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "binding.hpp"
#include "utils/byte_writer.hpp"

namespace marlven::py {

// How a writer's output is encoded, decided from the file object and the
// converter's codec (see output_kind).
struct OutputKind {
  bool text = false;          // the object takes str
  std::string encoding;       // bytes: the codec; empty for UTF-8 as it is
  std::string text_encoding;  // str: the stream's own encoding, when known
  std::string declared;       // the encoding the output is really in, as
                              // markup names it ("iso-8859-1" for "latin-1")
  bool charrefs = false;      // str: pass it through text_encoding first
};

// Looks at `outfp` and `codec`. The encoding named is Python's own name of
// it in the spelling markup readers know, or a text stream's `encoding` as
// it is when Python does not know it. With `encode` false the bytes are UTF-8
// whatever the codec (the plain-text converter and the tag extractor).
// Only with `encode`: LookupError for a codec Python does not know, one
// that is not a text encoding, one whose output no XML or HTML reader reads
// (punycode, unicode_escape, raw_unicode_escape, idna, utf-7), or one that
// cannot write character references, whatever the stream; a text stream
// that names no encoding (io.StringIO) declares the codec in the same
// spelling as bytes. "utf-8-sig" is declared "utf-8" (its mark is written).
std::optional<OutputKind> output_kind(PyObject* outfp, const std::string& codec, bool encode);

class PyWriter {
 public:
  // Takes a new reference to `outfp`; bytes in UTF-8.
  explicit PyWriter(PyObject* outfp) noexcept : outfp_(Ref::borrow(outfp)) {}
  // As above, writing as `kind` says (output_kind).
  PyWriter(PyObject* outfp, OutputKind kind) noexcept : outfp_(Ref::borrow(outfp)), kind_(std::move(kind)) {}

  WriteResult write_all(ByteView bytes);
  WriteResult write_all(std::string_view text) { return write_all(as_bytes(text)); }
  WriteResult flush();

  // When a call failed since the last take: restores its exception in the
  // interpreter and answers true; false otherwise.
  bool take_failure() noexcept;

  PyObject* object() const noexcept { return outfp_.get(); }
  void clear() noexcept {
    outfp_ = Ref();
    encoder_ = Ref();
    failed_type_ = Ref();
    failed_value_ = Ref();
    failed_tb_ = Ref();
    failed_ = false;
  }

 private:
  // The piece as the object takes it: str or bytes (new reference), or
  // null with an exception set.
  PyObject* convert(ByteView bytes);
  void keep_failure() noexcept;

  Ref outfp_;
  OutputKind kind_;
  Ref encoder_;  // the incremental encoder, made at the first piece
  bool failed_ = false;
  Ref failed_type_, failed_value_, failed_tb_;
};

static_assert(ByteWriter<PyWriter>);

}  // namespace marlven::py
