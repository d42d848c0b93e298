// Failures of the operating system on a path, raised so that Python callers
// can catch them by kind and still as the ValueError they always were.
//
// Each class derives from the matching OSError subclass and from ValueError,
// in that order (as io.UnsupportedOperation is OSError and ValueError):
//   _FileNotFoundError   ENOENT
//   _PermissionError     EACCES, EPERM
//   _IsADirectoryError   EISDIR
//   _NotADirectoryError  ENOTDIR
//   _OSError             every other errno (a plain OSError and ValueError)
// An instance has errno, strerror and filename set as OSError has them (so
// its args are (errno, strerror)); its str() is the call's message prefix
// ("Failed to open PDF: ") followed by OSError's own text ("[Errno 2] No such
// file or directory: 'nope.pdf'"). The classes live in the module under
// those private names (not in __all__) so that pickle finds them: worker
// processes send exceptions back pickled.
#pragma once

#include <string>
#include <string_view>

#include "binding.hpp"
#include "utils/regular_file.hpp"

namespace marlven::py {

// Raises the class above for `err` with the message prefix, errno, the
// system's text and `path` (decoded as the file system does) as its
// filename; returns null.
PyObject* raise_os_error(std::string_view prefix, int err, std::string_view path);

// A refusal of RegularFile::open: a directory (EISDIR) or something other
// than a regular file (a FIFO, socket or device) with `map_prefix`, as a
// mapping of it would fail; every other failure with `open_prefix`.
PyObject* raise_regular_file_error(std::string_view open_prefix, std::string_view map_prefix,
                                   const RegularFileError& err, std::string_view path);

// A core error from work on `path`: an Io error carrying an errno becomes
// the OSError class above, anything else the usual ValueError
// (raise_pdf_error). Returns null.
PyObject* raise_pdf_error_on_path(std::string_view prefix, const PdfError& err, std::string_view path);

// Adds the classes and the test hook _os_error(errno, filename, prefix="")
// (the instance the library would raise for that errno) under their private
// names, outside __all__.
bool register_os_errors(PyObject* module);

}  // namespace marlven::py
