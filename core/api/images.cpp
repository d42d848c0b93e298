#include "api/images.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "api/pool.hpp"
#include "api/process.hpp"
#include "arena/page_arena.hpp"
#include "converter/base.hpp"
#include "image/export.hpp"
#include "interp/resource_manager.hpp"

namespace marlven {

namespace {

std::int32_t stamped_pageno(std::size_t index) noexcept {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(index < kMax ? index + 1 : kMax);
}

}  // namespace

Result<std::vector<LTPage>> extract_pages_with_images_with_document(const PDFDocument& doc,
                                                                    ExtractOptions options,
                                                                    const std::string& output_dir) {
  auto created = ImageWriter::create(std::filesystem::path(output_dir));
  if (!created) return fail(std::move(created.error()));
  auto writer = std::make_shared<ImageWriter>(std::move(*created));
  writer->set_document(&doc);  // doc outlives the call

  const LAParams laparams = options.laparams.value_or(LAParams{});
  auto selected = select_pages(doc, options);
  if (!selected) return fail(std::move(selected.error()));
  std::vector<std::pair<std::size_t, PDFPage>>& pages = *selected;

  std::vector<LTPage> out;
  out.reserve(pages.size());
  std::optional<PdfError> failure;
  Result<void> ran = run(1, [&](std::size_t) {
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(options.caching);
    PageArena arena;
    for (auto& [index, page] : pages) {
      Result<LTPage> laid_out = guard_page([&]() -> Result<LTPage> {
        arena.reset();
        PDFPageAggregator aggregator =
            PDFPageAggregator::new_with_imagewriter(laparams, stamped_pageno(index), writer, arena);
        const PDFPage held = std::move(page);
        return process_page(held, aggregator, rsrcmgr, doc);
      });
      if (!laid_out) {
        failure = std::move(laid_out.error());
        return;
      }
      out.push_back(std::move(*laid_out));
    }
  });
  if (!ran) return fail(std::move(ran.error()));
  if (failure) return fail(std::move(*failure));
  return out;
}

}  // namespace marlven
