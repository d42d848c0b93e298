/*
 * Exercises the object model through its public calls: the error factories and the text they
 * format, typed access to PDFObject values, key lookup in PdfDict, and the raw and decoded buffers
 * of PDFStream. Each test builds its own values, so no state passes between tests and they can run
 * in any order. Some checks pin numeric enum values, so reordering an enum fails here even when
 * all names still match.
 */
#include <gtest/gtest.h>

#include "model/objects.hpp"

using namespace marlven;

TEST(PdfErrorTest, MessagesFollowTheirKind) {
  // The code point goes in as a number and comes out in lowercase hex: 55296 is 13 * 4096 + 8 *
  // 256, hence 0xd800.
  struct Case {
    PdfError err;
    const char* text;
  } cases[] = {
      {PdfError::token(17, "invalid number"), "invalid token at position 17: invalid number"},
      {PdfError::unexpected_eof(), "unexpected end of input"},
      {PdfError::unknown_glyph("foo"), "unknown glyph name: foo"},
      {PdfError::invalid_unicode(55296), "invalid unicode codepoint: 0xd800"},
      {PdfError::type("dict", "null"), "type error: expected dict, got null"},
      {PdfError::key("Root"), "key not found: Root"},
      {PdfError::object_not_found(12), "PDF object not found: 12"},
      {PdfError::no_valid_xref(), "no valid xref table found"},
      {PdfError::syntax("Invalid PDF header"), "PDF syntax error: Invalid PDF header"},
      {PdfError::no_page_labels(), "document has no page labels"},
      {PdfError::not_initialized(), "PDF document not initialized"},
      {PdfError::decode("x"), "decode error: x"},
      {PdfError::invalid_argument("y"), "invalid argument: y"},
      {PdfError::saslprep("z"), "SASLprep: z"},
      {PdfError::cmap_not_found("H"), "CMap not found: H"},
      {PdfError::destination_not_found("d"), "named destination not found: d"},
      {PdfError::encryption("e"), "encryption error: e"},
      {PdfError::resource_exhausted("out of memory"), "resource exhausted: out of memory"},
      {PdfError::thread_start("Resource temporarily unavailable"),
       "could not start a worker thread: Resource temporarily unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.text);
  // The rest of an I/O message is platform text, so only the prefix is compared; rfind from
  // position 0 can match nowhere but at the start.
  auto io = PdfError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.message().rfind("io error: ", 0), 0u);
  EXPECT_EQ(static_cast<int>(PdfError::encryption("").kind()), 17);
  EXPECT_EQ(static_cast<int>(PdfError::thread_start("").kind()), 19);
}

TEST(PDFObjectTest, AccessorsRefuseOtherKinds) {
  // as_int does not convert: 3.0 is refused although it is whole, while as_num accepts an int and
  // widens it.
  PDFObject real(3.0);
  auto i = real.as_int();
  ASSERT_FALSE(i.has_value());
  EXPECT_EQ(i.error().message(), "type error: expected int, got real");
  EXPECT_EQ(PDFObject(std::int64_t{3}).as_num().value(), 3.0);
  EXPECT_EQ(PDFObject().as_dict().error().message(), "type error: expected dict, got null");
  EXPECT_EQ(PDFObject(5).as_ref().error().message(), "type error: expected ref, got int");

  const char* names[] = {"null", "bool", "int", "real", "name", "string", "array", "dict", "stream", "ref"};
  PDFObject values[] = {PDFObject(),
                        PDFObject(true),
                        PDFObject(1),
                        PDFObject(1.5),
                        PDFObject::name("N"),
                        PDFObject::string("s"),
                        PDFObject(PdfArray{}),
                        PDFObject(PdfDict{}),
                        PDFObject(PDFStream{}),
                        PDFObject(PDFObjRef{1, 0})};
  // k is both the index and the expected enum value, so the two arrays must follow the order of
  // the kinds.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(values[k].type_name(), names[k]);
    EXPECT_EQ(static_cast<int>(values[k].kind()), k);
  }
}

TEST(PdfDictTest, LaterDuplicateWinsAndLookupWorks) {
  std::vector<PdfDict::Entry> entries;
  entries.emplace_back("B", PDFObject(1));
  entries.emplace_back("A", PDFObject(2));
  entries.emplace_back("B", PDFObject(3));
  // Three unsorted entries shrink to two, and B reads 3 rather than 1.
  auto d = PdfDict::from_entries(std::move(entries));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(*d.get("B")->if_int(), 3);
  EXPECT_EQ(*d.get("A")->if_int(), 2);
  EXPECT_EQ(d.get("C"), nullptr);
  d.set("C", PDFObject(4));
  d.set("A", PDFObject(5));
  EXPECT_EQ(*d.get("A")->if_int(), 5);
  EXPECT_TRUE(d.erase("C"));
  EXPECT_FALSE(d.erase("C"));
}

TEST(PDFStreamTest, GetAnyAndDecryptionReplaceData) {
  PdfDict attrs;
  attrs.set("DecodeParms", PDFObject(1));
  attrs.set("DP", PDFObject(2));
  PDFStream s(attrs, Bytes{'a', 'b'});
  // Keys are tried in the order given, so DecodeParms gives 1 while it exists and DP gives 2 once
  // it is erased.
  EXPECT_EQ(*s.get_any({"DecodeParms", "DP"})->if_int(), 1);
  s.attrs.erase("DecodeParms");
  EXPECT_EQ(*s.get_any({"DecodeParms", "DP"})->if_int(), 2);
  EXPECT_EQ(PDFStream{}.get_any({"A"}), nullptr);

  // Decoded data is set first, so the null result below shows that replacing the raw bytes
  // discards it.
  s.data = Bytes{'x'};
  s.set_rawdata_decrypted(Bytes{'c'});
  EXPECT_EQ(s.get_data(), nullptr);
  EXPECT_TRUE(s.rawdata_is_decrypted());
  EXPECT_EQ(s.get_rawdata().size(), 1u);
}

TEST(PDFStreamTest, CopiesShareRawBytesUntilReplaced) {
  PDFObject a(PDFStream(PdfDict{}, Bytes{'r', 'a', 'w'}));
  PDFObject b = a;
  EXPECT_EQ(a.if_stream()->get_rawdata().data(), b.if_stream()->get_rawdata().data());
  // Replacing the bytes through b must give b its own buffer, since a still points at the shared
  // one.
  b.if_stream()->set_rawdata_decrypted(Bytes{'n'});
  EXPECT_EQ(as_chars(a.if_stream()->get_rawdata()), "raw");
  EXPECT_EQ(as_chars(b.if_stream()->get_rawdata()), "n");
}
