// The line-based ToUnicode reader the library used before it read CMaps as
// tokens, kept only as the oracle of the corpus comparison: on CMaps written
// one entry per line, both must build the same map.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "font/encoding.hpp"
#include "font/unicode_map.hpp"

namespace marlven::testing {

// The bracketed pieces of a line, brackets included: each runs from a '<'
// to the next '>'.
inline std::vector<std::string_view> extract_hex_sequences(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = line.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.push_back(line.substr(open, close - open + 1));
    pos = close + 1;
  }
  return out;
}

namespace line_reader {

inline std::string char_text(std::uint32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// The decimal number after the line's last '>' (an optional leading '+').
inline std::optional<std::uint32_t> trailing_number(std::string_view line) {
  const std::size_t gt = line.rfind('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view s = fontutil::trim_space(line.substr(gt + 1));
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

inline void bfchar(UnicodeMap& map, std::string_view line) {
  auto pieces = extract_hex_sequences(line);
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    auto src = parse_hex_value(pieces[i]);
    auto dst = parse_hex_bytes(pieces[i + 1]);
    if (src && dst) map.add_cid2unichr_bytes(*src, *dst);
  }
}

inline void bfrange(UnicodeMap& map, std::string_view line) {
  auto pieces = extract_hex_sequences(line);
  if (pieces.size() < 3) return;
  auto low = parse_hex_value(pieces[0]);
  auto high = parse_hex_value(pieces[1]);
  if (!low || !high) return;
  if (line.find('[') != std::string_view::npos) {
    std::uint64_t cid = *low;
    for (std::size_t i = 2; i < pieces.size() && cid <= *high; ++i, ++cid) {
      if (auto bytes = parse_hex_bytes(pieces[i])) map.add_cid2unichr_bytes(static_cast<std::uint32_t>(cid), *bytes);
    }
    return;
  }
  if (auto dst = parse_hex_bytes(pieces[2])) map.add_bf_range(*dst, *low, *high);
}

inline void cidchar(UnicodeMap& map, std::string_view line) {
  auto pieces = extract_hex_sequences(line);
  if (pieces.empty()) return;
  auto code = parse_hex_value(pieces[0]);
  auto number = trailing_number(line);
  if (code && number && fontutil::is_scalar(*number)) map.add_cid2unichr(*code, char_text(*number));
}

inline void cidrange(UnicodeMap& map, std::string_view line) {
  auto pieces = extract_hex_sequences(line);
  if (pieces.size() < 2) return;
  auto low = parse_hex_value(pieces[0]);
  auto high = parse_hex_value(pieces[1]);
  auto number = trailing_number(line);
  if (low && high && number) map.add_cid_char_range(*low, *high, *number);
}

}  // namespace line_reader

// Four passes over the trimmed lines, one per entry kind, in the order
// bfchar, bfrange, cidchar, cidrange. A begin keyword opens a block as the
// suffix of a line, an end keyword closes it only as a whole line; bfchar
// and cidchar lines are applied as read, bfrange and cidrange lines only at
// their block's end line.
inline UnicodeMap parse_tounicode_cmap_by_lines(ByteView data) {
  std::vector<std::string_view> lines;
  const std::string_view text = as_chars(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back(fontutil::trim_space(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  struct Pass {
    std::string_view begin;
    std::string_view end;
    bool collect;
    void (*handle)(UnicodeMap&, std::string_view);
  };
  static constexpr Pass kPasses[] = {
      {"beginbfchar", "endbfchar", false, line_reader::bfchar},
      {"beginbfrange", "endbfrange", true, line_reader::bfrange},
      {"begincidchar", "endcidchar", false, line_reader::cidchar},
      {"begincidrange", "endcidrange", true, line_reader::cidrange},
  };
  UnicodeMap map;
  std::vector<std::string_view> stored;
  for (const Pass& pass : kPasses) {
    bool in_block = false;
    stored.clear();
    for (std::string_view line : lines) {
      if (line.ends_with(pass.begin)) {
        in_block = true;
        stored.clear();
      } else if (line == pass.end) {
        in_block = false;
        for (std::string_view s : stored) pass.handle(map, s);
        stored.clear();
      } else if (in_block) {
        if (!pass.collect) {
          pass.handle(map, line);
        } else if (!line.empty()) {
          stored.push_back(line);
        }
      }
    }
  }
  map.build_index();
  return map;
}

}  // namespace marlven::testing
