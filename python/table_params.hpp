// The table functions' settings dictionaries, explicit lines, page
// geometries and boxes from their Python forms, shared by the table
// functions and the table stream.
//
// Each parser returns nullopt with a Python exception set. A settings value
// of the wrong kind names its entry, TypeError
// "table_settings['vertical_strategy']: expected str, got int", and so does
// a count out of range, ValueError "table_settings['min_words_vertical']:
// expected an int from 0 to 2**64 - 1, got -1"; the documented ValueErrors
// keep their texts. Dictionaries are read
// from a snapshot of their items and sequence items are fetched as strong
// references, so Python code run by a conversion (__float__, __index__) may
// change the container being read without harm; no item past the length
// read first is fetched, and a length is checked before any item converts.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "binding.hpp"
#include "layout/table/types.hpp"

namespace marlven::py {

// None or absent: the defaults; a dict (subclass too): the defaults changed
// by its keys in dictionary order; anything else raises ValueError
// "table_settings must be a dict when provided". A key it does not know
// (also inside "text_settings"), and a strategy other than "lines",
// "lines_strict" and "text" with no explicit lines of its direction
// ("explicit" included), change nothing and give a RuntimeWarning that
// names them and the closest known key or strategy (README, "Table
// settings", lists the keys); a warnings filter that raises it ends the
// parse. A NaN number setting raises ValueError naming its key.
std::optional<table::TableSettings> parse_table_settings(PyObject* value);

// Applies a dictionary of text keys to `ts` in place ("tolerance" after the
// walk, for the axes the dictionary does not name itself).
bool apply_text_settings_from_dict(table::TextSettings& ts, PyObject* dict);

// "ttb", "btt", "ltr" or "rtl"; ValueError "Invalid text direction: {}".
std::optional<table::TextDir> parse_text_dir(PyObject* value);

// None: empty; a sequence of numbers (Coord), {"pts": ...} (Curve) and
// coordinate dictionaries (Rect or Edge); other items are skipped.
std::optional<std::vector<table::ExplicitLine>> parse_explicit_lines(PyObject* value);

// A sequence of geometries, each a dict with "page_bbox" and "mediabox" or
// a 4-item sequence (page_bbox, mediabox, initial_doctop, force_crop).
std::optional<std::vector<table::PageGeometry>> parse_page_geometries(PyObject* value);
std::optional<table::PageGeometry> parse_page_geometry(PyObject* item);

// Four numbers from a non-str sequence of exactly four items; ValueError
// "{name} must be a 4-tuple/list of floats" otherwise.
std::optional<std::array<double, 4>> parse_bbox(PyObject* value, const char* name);

// The value under `key` of a dict as a strong reference; empty (no
// exception) when missing, empty with the exception when the look-up raised.
Ref dict_get(PyObject* dict, const char* key);

// The number under `key`, or none when it is missing or does not convert
// (the conversion's exception is discarded). False only when the look-up
// itself raised.
bool lenient_number(PyObject* dict, const char* key, std::optional<double>& out);

}  // namespace marlven::py
