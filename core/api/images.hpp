// Batch page extraction with images: the analysed pages of an opened
// document, every image they draw written into an output directory.
//
// All pages share one image writer, so the files are numbered in one
// sequence in page order. The pages are laid out on a pool of the call's
// own (pool.hpp), each keeping the images it draws as jobs; the jobs are
// exported afterwards in page order, one after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/options.hpp"
#include "document/document.hpp"
#include "layout/layout.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"

namespace marlven {

// The pages of a call and the notices it leaves for its caller to pass on
// (the output budget spent, naming it), in order.
struct PagesWithImages {
  std::vector<LTPage> pages;
  std::vector<std::string> notices;
};

// The selected pages of `doc` (build_page_order) analysed with the options'
// layout parameters (the defaults when absent), in page order, with every
// image exported into `output_dir` (created with its missing parents; Io
// error when it cannot be, before anything else). Files are only added,
// never replaced (ImageWriter). A page that cannot be loaded as it is
// gives what takes its place (options.hpp), with a PageNotLoaded notice; a page that fails ends the call
// with its error (files already written stay). An image that cannot be
// exported is left out, its page still succeeds with a notice naming the
// image (ImageWriter::export_for_page), as does one written from samples
// short of its size. The files of
// the call take at most `output_budget` bytes: past it no further image is
// written, the pages still come back and a notice names the budget.
Result<PagesWithImages> extract_pages_with_images_with_document(const PDFDocument& doc, ExtractOptions options,
                                                                const std::string& output_dir,
                                                                std::uint64_t output_budget = kMaxImageExportBytes);

// The same on `threads` workers (0: default_thread_count()), each image
// stepping over at most `name_clash_bound` taken names.
Result<PagesWithImages> extract_pages_with_images_with_threads(const PDFDocument& doc, ExtractOptions options,
                                                               const std::string& output_dir, std::size_t threads,
                                                               std::uint64_t output_budget = kMaxImageExportBytes,
                                                               std::uint32_t name_clash_bound = kMaxImageNameClashes);

}  // namespace marlven
