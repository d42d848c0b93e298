// Binding area: image export. ImageWriter(output_dir) keeps one core image
// writer behind a lock (exporting advances its running number); export
// runs without the interpreter lock, the lock taken after it is released.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "areas.hpp"
#include "binding.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "image/export.hpp"
#include "os_errors.hpp"

namespace marlven::py {

namespace {

// Exposes the core image writer to Python as a class with one method that writes an image stream
// to a file. Construction turns the path into a native ImageWriter and moves it into a
// WriterState, which pairs it with a mutex. An export first turns its Python arguments into C++
// values, then gives up the interpreter lock, takes the mutex and calls the core, and only
// afterwards raises errors or warnings. Calls on one object share the core writer, including the
// document pointer that is set for the length of a call.
struct WriterState {
  explicit WriterState(ImageWriter w) : inner(std::move(w)) {}
  std::mutex mutex;
  ImageWriter inner;
};

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"output_dir"};
    PyObject* out[1];
    if (!parse_tuple_args("ImageWriter", args, kwargs, names, 1, out)) return nullptr;
    std::string dir;
    if (!extract_path(out[0], "output_dir", dir)) return nullptr;
    // Declared outside the block so that the result outlives the unlocked scope; the optional
    // stays empty until create() has returned.
    std::optional<Result<ImageWriter>> created;
    {
      // Creating directories may block, so other Python threads run meanwhile. No Python object
      // may be touched in this block; the path was already copied into dir.
      AllowThreads unlocked;
      created = ImageWriter::create(std::filesystem::path(dir));
    }
    // One star reaches the Result, which tests false on failure; two stars reach the ImageWriter
    // inside it. The raise comes after the block because it needs the interpreter lock again.
    if (!*created) return raise_pdf_error_on_path("Failed to create ImageWriter: ", created->error(), dir);
    return make_native<WriterState>(type, std::move(**created));
  });
}

// None, or a tuple of exactly two ints that fit 32 bits.
bool extract_srcsize(PyObject* obj, std::optional<std::int32_t>& w, std::optional<std::int32_t>& h) {
  // A null pointer means the argument was omitted. Like None, it leaves both sizes unset and
  // counts as success.
  if (!obj || obj == Py_None) return true;
  if (!PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected tuple, got %s", Py_TYPE(obj)->tp_name);
    // The TypeError has to be set first; argument_error then names the argument in it, and its
    // result is passed on as the failure.
    return argument_error("srcsize");
  }
  if (PyTuple_GET_SIZE(obj) != 2) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length 2, but got tuple of length %zd", PyTuple_GET_SIZE(obj));
    return argument_error("srcsize");
  }
  // Both numbers go into locals first, so a tuple such as (640, "x") fails without leaving a width
  // set and no height.
  std::int32_t a = 0;
  std::int32_t b = 0;
  // PyTuple_GET_ITEM checks no bounds and returns borrowed references; the length test above is
  // what makes indexes 0 and 1 valid.
  if (!extract_i32(PyTuple_GET_ITEM(obj, 0), "srcsize", a) || !extract_i32(PyTuple_GET_ITEM(obj, 1), "srcsize", b)) {
    return false;
  }
  w = a;
  h = b;
  return true;
}

// None, or a sequence (not a str) of str.
bool extract_colorspace(PyObject* obj, std::vector<std::string>& out) {
  if (!obj || obj == Py_None) return true;
  // A str is itself a sequence of str, so without this test "DeviceRGB" would be read as nine
  // names of one letter each.
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected sequence, got %s", Py_TYPE(obj)->tp_name);
    return argument_error("colorspace");
  }
  const Py_ssize_t n = PySequence_Size(obj);
  // A negative size means that the object's own length method raised; that exception is kept and
  // tied to the argument.
  if (n < 0) return argument_error("colorspace");
  out.reserve(ConversionBudget::reserve_hint(n));  // a length is only a claim
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem may run Python code and gives a new reference, which Ref drops after each
    // step. A sequence that shrank since its length was read ends here with the exception it
    // raises.
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    if (!item) return argument_error("colorspace");
    std::string name;
    if (!extract_str(item.get(), "colorspace", name)) return false;
    out.push_back(std::move(name));
  }
  return true;
}

PyObject* writer_export_image(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"name", "stream", "srcsize", "bits", "colorspace"};
    PyObject* out[5];
    // The 2 makes name and stream required. The other three may be omitted and then arrive as
    // null, which the code below treats as the default.
    if (!parse_args("export_image", args, nargs, kwnames, names, 2, out)) return nullptr;
    std::string name;
    if (!extract_str(out[0], "name", name)) return nullptr;
    const StreamState* st = stream_state_from_py(out[1]);
    // A null state means that the object is no PDFStream; the error reports the type that was
    // passed instead.
    if (st == nullptr) {
      PyErr_Format(PyExc_TypeError, "expected PDFStream, got %s", Py_TYPE(out[1])->tp_name);
      argument_error("stream");
      return nullptr;
    }
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    if (!extract_srcsize(out[2], width, height)) return nullptr;
    // The 8 stands only when the argument is omitted; a value that was given goes through
    // extract_i32.
    std::int32_t bits = 8;
    if (out[3] && !extract_i32(out[3], "bits", bits)) return nullptr;
    std::vector<std::string> colorspace;
    if (!extract_colorspace(out[4], colorspace)) return nullptr;

    // The stream's document, when it has one, lets the export follow a
    // JBIG2Globals reference and read a colour space's parameters.
    PDFDocument::Ptr doc;
    if (st->doc) {
      // Looked up while the interpreter lock is still held, since it reads a Python object. A
      // stream without a document leaves doc null, and the export then runs without one.
      if (DocumentState* ds = document_state(st->doc.get())) doc = ds->inner;
    }
    // Once the interpreter lock is given up, another thread could drop the last other reference to
    // the stream while the core still reads st->stream.
    Ref keep_stream = Ref::borrow(out[1]);  // the stream outlives the call
    auto& w = native<WriterState>(self);
    std::optional<Result<std::string>> file;
    ShortSamples short_samples;
    {
      AllowThreads unlocked;
      // The mutex is taken after the interpreter lock is given up and, as locals are destroyed in
      // reverse order, released before that lock is taken back. So no thread here waits for the
      // interpreter while holding the mutex, which could deadlock with one waiting the other way
      // round.
      std::lock_guard lock(w.mutex);
      // Set and cleared under the same lock as the export, so that another thread's call does not
      // see this call's document and the writer keeps no raw pointer to it after a normal return.
      w.inner.set_document(doc.get());
      file = w.inner.export_image(name, st->stream, width, height, bits, colorspace, &short_samples);
      w.inner.set_document(nullptr);
    }
    // The core names no file on failure: the error names the directory.
    if (!*file) return raise_pdf_error_on_path("Failed to export image: ", file->error(), w.inner.outdir().string());
    // The file has been written by now. If Python's warning filter turns the warning into an
    // exception, the call raises although the file exists.
    if (short_samples.have < short_samples.need) {
      const std::string text = short_samples_notice(name, short_samples, 0).message();
      if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return nullptr;
    }
    return to_py_str(**file);
  });
}

PyMethodDef writer_methods[] = {
    {"export_image", MARLVEN_FASTCALL(writer_export_image), METH_FASTCALL | METH_KEYWORDS,
     "export_image($self, name, stream, srcsize=None, bits=8, colorspace=None)\n--\n\n"
     "Write one image stream into the output directory and return the file name.\n\n"
     "JPEG and JPEG 2000 data are written as stored (.jpg, .jp2), JBIG2 as a standalone file\n"
     "(.jb2); bilevel, 8-bit grey and 8-bit RGB samples (CalGray, CalRGB and ICCBased of 1 or 3\n"
     "components count as grey and RGB) become .bmp showing what the page shows (the Decode array\n"
     "applied, a stencil mask's painting samples black); anything else is written decoded as .bin.\n"
     "Samples are written to the image's size: bytes past it are dropped, and samples short of it\n"
     "are written as they are (a BMP padded with zero rows) with a RuntimeWarning naming the image.\n"
     "Files are named NAME_N.EXT with a running number and never replace an existing entry.\n"
     "Safe to call from several threads: calls take turns.\n\n"
     "Args:\n"
     "    name: the file name's stem (str); characters unsafe in a file name are replaced.\n"
     "    stream: the image stream (PDFStream); its doc, when set, resolves JBIG2Globals and\n"
     "        colour space parameters.\n"
     "    srcsize: (width, height) as two ints, the image's Width and Height (LTImage.srcsize gives\n"
     "        them); they are never read from the stream, and without them (None, the default) the\n"
     "        samples cannot be laid out as a BMP and are written as .bin.\n"
     "    bits: bits per component (int, default 8; LTImage.bits).\n"
     "    colorspace: the colour space as a sequence of str names (family first), or None\n"
     "        (default) to read ColorSpace.\n\n"
     "Returns:\n"
     "    The name of the file written (str), without the directory.\n\n"
     "Raises:\n"
     "    TypeError: an argument has the wrong type (name not str, stream not PDFStream, srcsize\n"
     "        not a 2-tuple of ints, colorspace not a sequence of str).\n"
     "    OverflowError: srcsize or bits does not fit in 32 bits.\n"
     "    ValueError: decoding or writing the file failed (\"Failed to export image: ...\"); a failure of the\n"
     "        system is also the matching OSError, its filename the output directory."},
    {nullptr, nullptr, 0, nullptr},
};

// The static is initialised on the first call, and later calls return the same type object.
PyTypeObject* writer_type() {
  static PyTypeObject* t = make_native_type<WriterState>({
      .name = "_marlven.ImageWriter",
      .doc = "ImageWriter(output_dir)\n--\n\n"
             "Exports image streams as files into one directory.\n\n"
             "Args:\n"
             "    output_dir: the directory (str, bytes or os.PathLike); it and its missing parents\n"
             "        are created.\n\n"
             "Raises:\n"
             "    TypeError: output_dir is not a path.\n"
             "    ValueError: output_dir holds a NUL byte, or the directory cannot be created\n"
             "        (\"Failed to create ImageWriter: ...\"; then also the matching OSError, such as\n"
             "        NotADirectoryError, with errno, strerror and filename set).",
      .new_fn = &writer_new,
      .methods = writer_methods,
  });
  return t;
}

}  // namespace

bool register_image_writer(PyObject* module) {
  PyTypeObject* t = writer_type();
  // A type that could not be created stops here, before module_add_type is given a null pointer.
  return t != nullptr && module_add_type(module, "ImageWriter", t);
}

}  // namespace marlven::py
