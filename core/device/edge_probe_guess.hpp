// A guess, from a page's decoded content bytes and without interpreting
// them, whether the edge probe (edge_probe.hpp) will find a painted line
// or curve. The multi-page table calls use it to choose the order of their
// work: a page guessed to draw rules is recorded at once and the recording
// answers for the probe; any other page is probed first. The answer that
// decides is always an interpretation's, so a wrong guess costs time only.
#pragma once

#include <span>

#include "document/document.hpp"
#include "model/bytes.hpp"
#include "model/objects.hpp"

namespace marlven::table {

// True when the content streams hold a painting operator (S s f F f* B B*
// b b*) after a path built with l, c, v, y or re, or a Do naming a form
// XObject of `resources` (forms are not read). Strings, comments and inline
// image data are stepped over; names and numbers are not checked.
// Linear in the content size; never fails.
bool content_suggests_edges(std::span<const Bytes> contents, const PdfDict& resources, const PDFDocument& doc);

}  // namespace marlven::table
