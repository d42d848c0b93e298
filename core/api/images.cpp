#include "api/images.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "api/pool.hpp"
#include "api/process.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "image/export.hpp"
#include "interp/resource_manager.hpp"

namespace marlven {

namespace {

// One laid-out page and the images it drew, in drawing order.
struct PageAndJobs {
  LTPage page;
  std::vector<ImageJob> images;
};

PageNotices& notices_of(PageAndJobs& out) { return out.page.notices; }

}  // namespace

Result<PagesWithImages> extract_pages_with_images_with_threads(const PDFDocument& doc, ExtractOptions options,
                                                               const std::string& output_dir, std::size_t threads,
                                                               std::uint64_t output_budget,
                                                               std::uint32_t name_clash_bound) {
  auto created = ImageWriter::create(std::filesystem::path(output_dir));
  if (!created) return fail(std::move(created.error()));
  ImageWriter writer = std::move(*created);
  writer.set_output_budget(output_budget);
  writer.set_name_clash_bound(name_clash_bound);
  writer.set_document(&doc);  // doc outlives the call

  const LAParams laparams = options.laparams.value_or(LAParams{});
  const PageOrder order = build_page_order(doc, options);
  // Pages are laid out in parallel, each page's images collected as jobs;
  // the jobs are then exported in page order through the one writer, so
  // the files are numbered as if the pages had run one after another.
  auto laid_out = map_positions<PageAndJobs>(
      threads == 0 ? default_thread_count() : threads, order.size(), [] { return std::make_unique<PageArena>(); },
      [&](std::unique_ptr<PageArena>& arena, std::size_t position) -> Result<PageAndJobs> {
        const std::size_t index = order[position];
        return run_page_step<PageAndJobs>(
            doc, index, PageSource::Built, *arena, [&](const PDFPage& page) -> Result<PageAndJobs> {
              auto collector = std::make_shared<ImageWriter>(ImageWriter::collecting());
              PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(options.caching, options.cmaps);
              PDFPageAggregator aggregator =
                  PDFPageAggregator::new_with_imagewriter(laparams, stamped_pageno(index), collector, *arena);
              Result<LTPage> result = process_page(page, aggregator, rsrcmgr, doc);
              if (!result) return fail(std::move(result.error()));
              return PageAndJobs{std::move(*result), collector->take_jobs()};
            });
      },
      call_of(options));
  if (!laid_out) return fail(std::move(laid_out.error()));

  PagesWithImages out;
  out.pages.reserve(laid_out->size());
  std::size_t left_out = 0;  // images not written for the budget
  for (Result<PageAndJobs>& r : *laid_out) {
    // The first failed page ends the call; the images of the pages before
    // it are written.
    if (!r) return fail(std::move(r.error()));
    for (const ImageJob& job : r->images) {
      if (writer.budget_spent()) {
        ++left_out;  // nothing is decoded once the budget is spent
        continue;
      }
      // An image that cannot be exported is left out, its page told why;
      // its page stands.
      (void)writer.export_for_page(job.name, job.stream, job.width, job.height, job.bits, job.colorspace,
                                   r->page.pageid, r->page.notices);
      if (writer.budget_spent()) ++left_out;
    }
    std::vector<ImageJob>().swap(r->images);
    out.pages.push_back(std::move(r->page));
  }
  if (left_out > 0) {
    out.notices.push_back("image output budget of " + std::to_string(output_budget) + " bytes spent: " +
                          std::to_string(left_out) + (left_out == 1 ? " image" : " images") + " not written");
  }
  return out;
}

Result<PagesWithImages> extract_pages_with_images_with_document(const PDFDocument& doc, ExtractOptions options,
                                                                const std::string& output_dir,
                                                                std::uint64_t output_budget) {
  return extract_pages_with_images_with_threads(doc, std::move(options), output_dir, 0, output_budget);
}

}  // namespace marlven
