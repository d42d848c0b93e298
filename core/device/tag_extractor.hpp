// TagExtractor: a page device that writes the marked-content structure of
// a page as XML-like tags on a byte writer. A begin event writes an opening
// tag with the event's properties as attributes (keys in byte order, each
// value as its debug text), an end event the closing tag of the innermost
// open one; do_tag writes an opening tag that stays unclosed. Paths, text
// and images are ignored.
//
// Tag names, keys and values come from the file: each passes the XML
// markup rule of utils/markup.hpp (forbidden characters become U+FFFD) and is
// escaped. Write and flush errors are discarded; the stack of open tags
// changes as if every write succeeded. The device keeps no transformation:
// nothing it writes depends on one. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interp/device.hpp"
#include "parser/lexer.hpp"
#include "utils/byte_writer.hpp"

namespace marlven {

// "<" + name + attributes + ">", every piece sanitised and escaped.
std::string format_begin_tag(std::string_view name, const PDFStackDict* props);
// "</" + name + ">".
std::string format_end_tag(std::string_view name);

template <ByteWriter W>
class TagExtractor : public PDFDevice {
 public:
  TagExtractor(W outfp, std::string codec) : outfp_(std::move(outfp)), codec_(std::move(codec)) {}

  std::uint32_t pageno() const noexcept { return pageno_; }
  // Wraps to 0 after 2^32 - 1.
  void increment_pageno() noexcept { ++pageno_; }

  // Writes `text` as it is, in one write (none for an empty text).
  void write(std::string_view text) {
    if (!text.empty()) (void)outfp_.write_all(as_bytes(text));
  }
  void write_bytes(std::string_view text) { write(text); }
  void flush() { (void)outfp_.flush(); }

  void begin_tag(const PSLiteral& tag, const PDFStackDict* props) {
    write_bytes(format_begin_tag(tag.name(), props));
    stack_.push_back(tag);
  }
  void end_tag() {
    if (stack_.empty()) return;
    PSLiteral tag = std::move(stack_.back());
    stack_.pop_back();
    write_bytes(format_end_tag(tag.name()));
  }
  void do_tag(const PSLiteral& tag, const PDFStackDict* props) {
    begin_tag(tag, props);
    stack_.pop_back();
  }

  const std::vector<PSLiteral>& stack() const noexcept { return stack_; }
  const std::string& codec() const noexcept { return codec_; }
  W& writer() noexcept { return outfp_; }

 private:
  W outfp_;
  std::string codec_;  // kept for the owner; the output is always UTF-8
  std::uint32_t pageno_ = 0;
  std::vector<PSLiteral> stack_;
};

}  // namespace marlven
