// Batch page extraction with images: the analysed pages of an opened
// document, every image they draw written into an output directory.
//
// All pages share one image writer, so the files are numbered in one
// sequence in page order; the pages are therefore laid out one after
// another, on one thread of a pool of the call's own (its explicit stack,
// pool.hpp), with one resource manager and one page arena for the call.
#pragma once

#include <string>
#include <vector>

#include "api/options.hpp"
#include "document/document.hpp"
#include "layout/layout.hpp"
#include "model/error.hpp"

namespace marlven {

// The selected pages of `doc` (select_pages) analysed with the options'
// layout parameters (the defaults when absent), in page order, with every
// image exported into `output_dir` (created with its missing parents; Io
// error when it cannot be, before anything else). A page that cannot be
// loaded, or fails, ends the call with its error; files already written
// stay. An image that cannot be exported is left out, its page still
// succeeds.
Result<std::vector<LTPage>> extract_pages_with_images_with_document(const PDFDocument& doc,
                                                                    ExtractOptions options,
                                                                    const std::string& output_dir);

}  // namespace marlven
