// The scan of a damaged file: what it records, the stream data it passes
// over by the rule the reader follows, and the objects found only inside
// that data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.hpp"
#include "document/file_scan.hpp"
#include "pdf_builder.hpp"
#include "recovery_fixtures.hpp"

namespace marlven {
namespace {

using testing::classic_pdf;
using testing::first_page_content;
using testing::open_text;
using testing::PdfBuilder;
using testing::replaced;
using testing::startxref_zero;
using testing::stream_body;
using testing::table_line;
using testing::text_page_objects;

TEST(FileScan, RecordsHeadersNamesAndTrailers) {
  // What the scan finds at every alignment of the blocks it reads, the
  // last bytes of the file included.
  const std::string tail = "7 0 obj\n<< /Type /ObjStm >>\nendobj\ntrailer\n<< >>";
  for (std::size_t pad = 0; pad < 80; ++pad) {
    SCOPED_TRACE(pad);
    const std::string text = std::string(pad, 'x') + " " + tail;
    const FileScan scan = scan_file(as_bytes(text));
    ASSERT_EQ(scan.headers.size(), 1u);
    EXPECT_EQ(scan.headers[0].objid, 7u);
    EXPECT_EQ(scan.headers[0].offset, pad + 1);
    EXPECT_EQ(scan.object_streams, std::vector<std::size_t>{0});
    EXPECT_EQ(scan.trailers, std::vector<std::size_t>{text.rfind("trailer") + 7});
  }

  // Names belong to the last header before them; /XRefStm, a longer name
  // and names before the first header mark nothing.
  const std::string text =
      "/Catalog /XRef\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type/XRef/Root 1 0 R >>\nstream\n/ObjStmX /Catalogue\nendstream\nendobj\n"
      "3 0 obj\n<< /Type /ObjStm /N 0 /First 0 /Extends 3 0 R >>\nendobj\n"
      "trailer << /XRefStm 5 >>\n"
      "1 0 obj\n<< /Type /Catalog >>\nendobj\n"
      "4294967296 0 obj\n/Catalog\nendobj\ntrailer";
  const FileScan scan = scan_file(as_bytes(text));
  ASSERT_EQ(scan.headers.size(), 4u);
  EXPECT_EQ(scan.catalogs, (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(scan.xref_streams, std::vector<std::size_t>{1});
  EXPECT_EQ(scan.object_streams, std::vector<std::size_t>{2});
  EXPECT_EQ(scan.trailers, (std::vector<std::size_t>{text.find("trailer <<") + 7, text.size()}));
  // The last header of a number; windows end at the next header.
  EXPECT_EQ(scan.last_header(1), std::optional<std::size_t>{3});
  EXPECT_EQ(scan.last_header(2), std::optional<std::size_t>{1});
  EXPECT_EQ(scan.last_header(5), std::nullopt);
  EXPECT_EQ(scan.next_offset(0), scan.headers[1].offset);
  EXPECT_EQ(scan.next_offset(3), FileScan::kNoNext);
  EXPECT_EQ(scan.next_offset_after(0), scan.headers[0].offset);
  EXPECT_EQ(scan.next_offset_after(scan.headers[3].offset), FileScan::kNoNext);
}

TEST(FileScan, PassesOverStreamDataOfAKnownExtent) {
  // A stream holding another file's objects, names and trailer: passed
  // over when its /Length establishes its end as the reader takes it
  // ("endstream" follows, or lies a few bytes off), directly or through an
  // object whose body is that number.
  const std::string inner =
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /XRef /Size 3 >>\nendobj\n"
      "3 0 obj\n<< /Type /ObjStm >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
  auto file = [&](const std::string& length, const std::string& after) {
    return "%PDF-1.7\n5 0 obj\n<< /Type /EmbeddedFile /Length " + length + " >>\nstream\r\n" + inner +
           "\nendstream\nendobj\n" + after + "6 0 obj\n<< /Type /Catalog >>\nendobj\n";
  };
  const std::string n = std::to_string(inner.size());
  const std::string off = std::to_string(inner.size() - 2);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> objids;
  };
  const std::string far = std::to_string(inner.size() / 2);
  const Case cases[] = {
      {"Length", file(n, ""), {5, 6}},
      {"Length 2 short, as the reader takes it", file(off, ""), {5, 6}},
      {"Length far from endstream", file(far, ""), {5, 1, 2, 3, 6}},
      {"Length by reference", file("9 0 R", "9 0 obj\n" + n + "\nendobj\n"), {5, 9, 6}},
      {"Length by reference, after the pass", file("9 0 R", "") + "9 0 obj " + n + " endobj\n", {5, 6, 9}},
      {"Length by reference 2 short", file("9 0 R", "9 0 obj\n" + off + "\nendobj\n"), {5, 9, 6}},
      {"Length by reference far from endstream", file("9 0 R", "9 0 obj\n" + far + "\nendobj\n"), {5, 1, 2, 3, 9, 6}},
      {"Length by reference to no integer", file("9 0 R", "9 0 obj\n(" + n + ")\nendobj\n"), {5, 1, 2, 3, 9, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileScan scan = scan_file(as_bytes(c.text));
    std::vector<std::uint32_t> objids;
    for (const FileScan::Header& h : scan.headers) objids.push_back(h.objid);
    EXPECT_EQ(objids, c.objids);
    const bool passed_over = objids.size() < 5;
    EXPECT_EQ(scan.trailers.size(), passed_over ? 0u : 1u);
    EXPECT_EQ(scan.xref_streams.size(), passed_over ? 0u : 1u);
    EXPECT_EQ(scan.xref_names.size(), scan.xref_streams.size());
    EXPECT_EQ(scan.object_streams.size(), passed_over ? 0u : 1u);
    ASSERT_FALSE(scan.catalogs.empty());
    EXPECT_EQ(scan.headers[scan.catalogs.back()].objid, 6u);
    EXPECT_EQ(scan.headers[*scan.last_header(6)].offset, c.text.find("6 0 obj"));
  }
}

TEST(Recovery, AttachedFileIsNotTheDocument) {
  // An attached PDF stored as it is, after the document's own objects,
  // with the chain lost: the document's page is read, not the
  // attachment's, whether the attachment's /Length is exact or a few bytes
  // off (as the reader takes it), given directly or by reference.
  PdfBuilder attached;
  attached.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  attached.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  attached.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  attached.obj(4, stream_body("", "(inner text) Tj"));
  const std::string inner = attached.finish();
  for (const bool by_reference : {false, true}) {
    for (const int off : {0, -2, -1, 1, 3}) {
      SCOPED_TRACE(std::string(by_reference ? "Length by reference" : "Length") + " off by " + std::to_string(off));
      const std::string length = std::to_string(static_cast<int>(inner.size()) + off);
      auto objs = text_page_objects("outer text");
      objs[1] = "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(inner.pdf) 7 0 R] >> >> >>";
      objs[6] = "<< /Type /EmbeddedFile /Length " + (by_reference ? "8 0 R" : length) + " >>\nstream\n" + inner +
                "\nendstream";
      objs[7] = "<< /Type /Filespec /F (inner.pdf) /EF << /F 6 0 R >> >>";
      objs[8] = length;
      auto doc = open_text(startxref_zero(classic_pdf(objs)));
      ASSERT_TRUE(doc.has_value()) << doc.error().message();
      EXPECT_NE(first_page_content(**doc).find("(outer text) Tj"), std::string::npos) << first_page_content(**doc);
      EXPECT_TRUE((*doc)->xref_recovered());
    }
  }
}

// Metadata stream 6 written before the page (3), its font (5) and its
// content (4), whose /Length (`long_length`) reaches the end of the
// content's data, given directly or by reference (object 7, last); inside
// that data also a header the table does not list (9). The scan passes
// over the data /Length gives, objects and all.
struct HiddenObjects {
  std::string text;
  std::size_t page_offset;
};
HiddenObjects hidden_objects_pdf(bool long_length, bool by_reference) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  const std::string meta = "<x:xmpmeta>metadata</x:xmpmeta>";
  b.obj(6, "<< /Type /Metadata /Subtype /XML /Length " + std::string(by_reference ? "7 0 R" : "##########") +
               " >>\nstream\n" + meta + "\nendstream");
  const auto objs = text_page_objects("hidden page text");
  b.obj(3, objs.at(3));
  b.obj(5, objs.at(5));
  b.raw("9 0 obj\n(stranger)\nendobj\n");
  b.obj(4, objs.at(4));
  const std::size_t start = b.text().find("stream\n", b.offset_of(6)) + 7;
  const std::size_t end = long_length ? b.text().rfind("\nendstream") : start + meta.size();
  char length[16];
  std::snprintf(length, sizeof length, "%010zu", end - start);
  if (by_reference) b.obj(7, length);
  std::string text = b.finish();
  if (!by_reference) text.replace(text.find("##########"), 10, length);
  return {text, b.offset_of(3)};
}

// Objects found only inside data the scan passed over are still read when
// the chain is damaged and nothing outside that data defines their number,
// each named in a notice; a sound chain reads none of them, and a number
// defined outside is read there.
TEST(Recovery, ObjectsInsideDataPassedOver) {
  const std::string read_there = "found only inside the data of another stream; read from there";
  for (const bool long_length : {false, true}) {
    for (const bool by_reference : {false, true}) {
      const HiddenObjects file = hidden_objects_pdf(long_length, by_reference);
      struct Damage {
        const char* what;
        std::string text;
        std::string hidden;  // the objects read from inside, when they are
        bool lost;           // the chain is lost
      };
      const Damage damages[] = {
          {"none", file.text, "", false},
          {"startxref 0", startxref_zero(file.text), "objects 3, 4: ", true},
          {"page entry 5 bytes off",
           replaced(file.text, file.text.find(table_line(file.page_offset)), 10,
                    table_line(file.page_offset + 5).substr(0, 10)),
           "object 3: ", false},
      };
      for (const Damage& d : damages) {
        SCOPED_TRACE(std::string(long_length ? "long" : "exact") + (by_reference ? " by reference, " : ", ") + d.what);
        auto doc = open_text(d.text);
        ASSERT_TRUE(doc.has_value()) << doc.error().message();
        EXPECT_EQ(first_page_content(**doc), "BT /F1 24 Tf 72 720 Td (hidden page text) Tj ET");
        std::vector<std::string> notices = (*doc)->recovery_notices();
        std::vector<std::string> want;
        if (!d.hidden.empty()) want.emplace_back(PDFDocument::kXRefRecoveredMessage);
        if (!d.hidden.empty() && long_length) want.push_back(d.hidden + read_there);
        EXPECT_EQ(notices, want);
        // A number no section lists: read where the scan finds it, and from
        // inside the data passed over only when the chain is lost.
        auto stranger = (*doc)->getobj(9);
        EXPECT_EQ(stranger.has_value(), !long_length || d.lost);
      }
    }
  }

  // Two saves: the second writes stream 6 with a /Length that reaches the
  // end of its new object 4, whose entry is then broken. The first save's
  // object 4 lies outside any data passed over: it answers, as any older
  // definition answers for a broken newest entry.
  auto objs = text_page_objects("old text");
  const std::string first = classic_pdf(objs);
  const std::size_t first_xref = std::stoull(first.substr(first.rfind("startxref\n") + 10));
  std::string text = first;
  const std::size_t o6 = text.size();
  text += "6 0 obj\n<< /Type /Metadata /Subtype /XML /Length ########## >>\nstream\n<x/>\nendstream\nendobj\n";
  const std::size_t o4 = text.size();
  text += "4 0 obj\n" + stream_body("", "BT /F1 24 Tf 72 720 Td (new text) Tj ET") + "\nendobj\n";
  char length[16];
  std::snprintf(length, sizeof length, "%010zu", text.rfind("\nendstream") - (text.find("stream\n", o6) + 7));
  text.replace(text.find("##########"), 10, length);
  const std::size_t x2 = text.size();
  text += "xref\n0 1\n0000000000 65535 f \n4 1\n" + table_line(o4 + 5) + "6 1\n" + table_line(o6) +
          "trailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(first_xref) + " >>\nstartxref\n" +
          std::to_string(x2) + "\n%%EOF\n";
  auto doc = open_text(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(first_page_content(**doc), "BT /F1 24 Tf 72 720 Td (old text) Tj ET");
  EXPECT_EQ((*doc)->recovery_notices(), std::vector<std::string>{std::string(PDFDocument::kXRefRecoveredMessage)});
}

}  // namespace
}  // namespace marlven
