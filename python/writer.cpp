#include "writer.hpp"

#include <string>
#include <string_view>

namespace marlven::py {

namespace {

const WriteError kClosed{"the file object is no longer held"};
const WriteError kShuttingDown{"the interpreter is shutting down"};
const WriteError kFailed{"the file object raised"};

// The attribute `name` of `obj` as a str's UTF-8, when it is a str; any
// failure of the lookup is cleared.
std::optional<std::string> str_attr(PyObject* obj, const char* name) {
  Ref v = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!v) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyUnicode_Check(v.get())) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v.get(), &n);
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<std::size_t>(n));
}

// True when `outfp` takes str: an io.TextIOBase, or an object with an
// `encoding` attribute and a str `mode` without "b". -1 with an exception
// set when io cannot be imported.
int takes_text(PyObject* outfp) {
  Ref io = Ref::steal(PyImport_ImportModule("io"));
  if (!io) return -1;
  Ref base = Ref::steal(PyObject_GetAttrString(io.get(), "TextIOBase"));
  if (!base) return -1;
  const int is = PyObject_IsInstance(outfp, base.get());
  if (is != 0) return is;
  if (!PyObject_HasAttrString(outfp, "encoding")) return 0;
  std::optional<std::string> mode = str_attr(outfp, "mode");
  return mode && mode->find('b') == std::string::npos ? 1 : 0;
}

// Python's own name of `codec` ("utf-8", "iso8859-1", ...), or null with
// LookupError set.
std::optional<std::string> codec_name(const std::string& codec) {
  Ref codecs = Ref::steal(PyImport_ImportModule("codecs"));
  if (!codecs) return std::nullopt;
  Ref info = Ref::steal(PyObject_CallMethod(codecs.get(), "lookup", "s", codec.c_str()));
  if (!info) return std::nullopt;
  std::optional<std::string> name = str_attr(info.get(), "name");
  if (!name) {
    PyErr_Format(PyExc_LookupError, "unknown encoding: %s", codec.c_str());
    return std::nullopt;
  }
  return name;
}

// Refuses a codec the markup converters cannot write in, at construction
// rather than at the first page: one that is not a text encoding ("hex",
// "base64", "zlib", "rot13") raises Python's own LookupError ("'hex' is not
// a text encoding; use codecs.encode() to handle arbitrary codecs"), and a
// text encoding that cannot write character references ("undefined") a
// LookupError that says so. False with the exception set.
bool check_markup_codec(const std::string& codec) {
  Ref probe = Ref::steal(PyUnicode_FromString("<\u20ac>"));
  if (!probe) return false;
  Ref encoded = Ref::steal(PyUnicode_AsEncodedString(probe.get(), codec.c_str(), "xmlcharrefreplace"));
  if (encoded) return true;
  if (PyErr_ExceptionMatches(PyExc_LookupError) || !PyErr_ExceptionMatches(PyExc_ValueError)) return false;
  const std::string text = take_error_text();
  PyErr_Format(PyExc_LookupError, "'%s' cannot write markup: %s", codec.c_str(), text.c_str());
  return false;
}

// Text encodings whose output no XML or HTML reader reads (Python's names
// of them): the markup converters refuse them as they refuse the codecs
// that are not text encodings.
constexpr std::string_view kUnreadableMarkupCodecs[] = {"punycode", "unicode-escape", "raw-unicode-escape", "idna",
                                                        "utf-7"};

// LookupError for a codec in kUnreadableMarkupCodecs (or one Python does
// not know). False with the exception set.
bool check_readable_codec(const std::string& codec) {
  std::optional<std::string> name = codec_name(codec);
  if (!name) return false;
  for (std::string_view refused : kUnreadableMarkupCodecs) {
    if (*name == refused) {
      PyErr_Format(PyExc_LookupError, "'%s' cannot write markup: no XML or HTML reader reads it", codec.c_str());
      return false;
    }
  }
  return true;
}

// The name a markup reader knows for the encoding Python calls `name`:
// "iso8859-1" is spelt "iso-8859-1", "_" becomes "-", "mac-roman" is
// "macintosh", and "utf-8-sig" is "utf-8" (its byte-order mark says so
// already; readers know no "utf-8-sig").
std::string declared_name(std::string name) {
  for (char& c : name)
    if (c == '_') c = '-';
  if (name.starts_with("iso8859-")) name.insert(3, "-");
  if (name == "mac-roman") name = "macintosh";
  if (name == "utf-8-sig") name = "utf-8";
  return name;
}

// True for the encodings that carry every character.
bool carries_all(std::string_view name) { return name.starts_with("utf"); }

}  // namespace

std::optional<OutputKind> output_kind(PyObject* outfp, const std::string& codec, bool encode) {
  OutputKind kind;
  const int text = takes_text(outfp);
  if (text < 0) return std::nullopt;
  kind.text = text == 1;
  kind.declared = codec;
  if (encode && !codec.empty() && (!check_readable_codec(codec) || !check_markup_codec(codec))) return std::nullopt;
  if (kind.text) {
    std::optional<std::string> enc = str_attr(outfp, "encoding");
    if (enc && !enc->empty()) {
      kind.declared = *enc;
      if (encode) {
        // A stream encoding Python does not know is left to the stream.
        std::optional<std::string> name = codec_name(*enc);
        if (!name) {
          PyErr_Clear();
        } else {
          kind.declared = declared_name(*name);
          if (!carries_all(*name)) {
            kind.text_encoding = *enc;
            kind.charrefs = true;
          }
        }
      }
    } else if (encode && !codec.empty()) {
      // A stream that names no encoding (io.StringIO): the declaration
      // names the codec, spelt as for bytes.
      std::optional<std::string> name = codec_name(codec);
      if (!name) return std::nullopt;
      kind.declared = declared_name(*name);
    }
    return kind;
  }
  if (!encode || codec.empty()) return kind;
  std::optional<std::string> name = codec_name(codec);
  if (!name) return std::nullopt;
  if (*name != "utf-8") kind.encoding = codec;
  kind.declared = declared_name(*name);
  return kind;
}

PyObject* PyWriter::convert(ByteView bytes) {
  if (!kind_.text && kind_.encoding.empty()) return to_py_bytes(bytes);
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<Py_ssize_t>(bytes.size()), "replace"));
  if (!text) return nullptr;
  if (kind_.text) {
    if (!kind_.charrefs) return text.release();
    const char* enc = kind_.text_encoding.c_str();
    Ref encoded = Ref::steal(PyUnicode_AsEncodedString(text.get(), enc, "xmlcharrefreplace"));
    if (!encoded) return nullptr;
    return PyUnicode_FromEncodedObject(encoded.get(), enc, "strict");
  }
  if (!encoder_) {
    encoder_ = Ref::steal(PyCodec_IncrementalEncoder(kind_.encoding.c_str(), "xmlcharrefreplace"));
    if (!encoder_) return nullptr;
  }
  static PyObject* const name = PyUnicode_InternFromString("encode");
  if (!name) return nullptr;
  return PyObject_CallMethodOneArg(encoder_.get(), name, text.get());
}

void PyWriter::keep_failure() noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  failed_type_ = Ref::steal(type);
  failed_value_ = Ref::steal(value);
  failed_tb_ = Ref::steal(tb);
  failed_ = true;
}

bool PyWriter::take_failure() noexcept {
  if (!failed_) return false;
  failed_ = false;
  if (!failed_type_) {
    PyErr_SetString(PyExc_SystemError, "a write failed without an exception");
    return true;
  }
  PyErr_Restore(failed_type_.release(), failed_value_.release(), failed_tb_.release());
  return true;
}

WriteResult PyWriter::write_all(ByteView bytes) {
  if (bytes.empty()) return {};
  if (failed_) return std::unexpected(kFailed);
  PythonEntry entry;
  if (!entry) return std::unexpected(kShuttingDown);
  if (!outfp_) return std::unexpected(kClosed);
  // The call may drop the last other reference to the file object (a write
  // that closes over its owner): hold one for the call.
  Ref target = outfp_;
  Ref data = Ref::steal(convert(bytes));
  static PyObject* const name = PyUnicode_InternFromString("write");
  Ref result;
  if (data && name) result = Ref::steal(PyObject_CallMethodOneArg(target.get(), name, data.get()));
  if (!result) {
    keep_failure();
    return std::unexpected(kFailed);
  }
  return {};
}

WriteResult PyWriter::flush() {
  if (failed_) return std::unexpected(kFailed);
  PythonEntry entry;
  if (!entry) return std::unexpected(kShuttingDown);
  if (!outfp_) return std::unexpected(kClosed);
  Ref target = outfp_;
  Ref method = Ref::steal(PyObject_GetAttrString(target.get(), "flush"));
  if (!method) {
    // No flush: nothing to do. Anything else the lookup raised goes out.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      keep_failure();
      return std::unexpected(kFailed);
    }
    PyErr_Clear();
    return {};
  }
  Ref result = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!result) {
    keep_failure();
    return std::unexpected(kFailed);
  }
  return {};
}

}  // namespace marlven::py
