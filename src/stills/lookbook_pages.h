#pragma once
// The page phase of the lookbook export: one page file per PDF page in the `pages` folder,
// rendered and encoded to WebP, or copied from the PDF's own largest image of each page.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "stills/export_progress.h"
#include "stills/lookbook_image_list.h"
#include "stills/lookbook_document.h"
#include "stills/lookbook_pdf.h"
#include "stills/rgba_image.h"

namespace lookbook_export {

struct PagePhaseInput {
  std::string pdf_path;
  std::filesystem::path raster_dir;  // the tools' output, empty at the start
  std::filesystem::path pages_dir;   // the page files, empty at the start
  PdfPageInfo info;
  PixelSize document;  // every rendered page gets exactly this size
  uint8_t quality = 90;  // already clamped to 1..100
  bool use_original_images = false;
};

// "001.webp" … "999.webp", then "1000.webp" and up.
std::string page_file_name(uint32_t page);

// Runs one job per page on the parallel-loop pool; every job runs to its end, and the error of
// the lowest failing page wins. Holds nothing per page but the job's own work.
[[nodiscard]] Result<void> run_page_jobs(size_t count,
                                         const std::function<Result<void>(size_t index)>& job);

// Rendering mode ---------------------------------------------------------------------------

// Dots per inch at which a page of these sides covers the document size: at least 72.
uint32_t render_resolution(PixelSize document, double width_pts, double height_pts);

// Pages are rendered at this many times the resolution they need and brought down to the
// document size with Lanczos3. Straight at the document size, pdftoppm thins a picture finer
// than the page's pixels by averaging runs of its pixels of uneven lengths (one, two, one, …),
// which distorts its detail.
inline constexpr uint32_t render_oversampling = 2;

// The resolution a page is rendered at: `render_oversampling` times what it needs, lowered as far
// as needed to keep its picture within image_library::max_pixels, never below what it needs.
// That limit keeps it well within Poppler's too: Poppler draws a page into one bitmap of under
// 2 GiB, 3 bytes a pixel, and writes a picture of 1 × 1 pixels for a page beyond that. A page too
// large even at what it needs is rendered at that, and refused.
uint32_t page_render_resolution(PixelSize document, PageSides page);

// Pages that one pdftoppm run renders, all at one resolution.
struct RenderRun {
  uint32_t first = 0;  // page numbers, from 1
  uint32_t last = 0;
  uint32_t dpi = 0;
  friend bool operator==(const RenderRun&, const RenderRun&) = default;
};

// Each page at the resolution its own sides give (`page_render_resolution`); consecutive pages
// that take the same one share a run.
std::vector<RenderRun> plan_render_runs(const std::vector<PageSides>& pages, PixelSize document);

// The most pages one pdftoppm run renders. A run is single-threaded, and its pictures wait on
// disk until their pages are encoded (A4 at 300 dpi: 26 MB a page); but each run is a program
// started from this process, whose start costs the more the more memory the process holds (a
// catalogue of 1001 small pages took twice as long in runs of one page as in runs of four). Runs
// of a few pages, one per worker at a time, keep the cores busy and the raster folder small.
inline constexpr uint32_t most_pages_per_render = 4;

// Pages per run for a document of `pages` pages on `workers` workers: enough runs for every
// worker, at most `most_pages_per_render` pages each.
uint32_t pages_per_render(uint32_t pages, uint32_t workers);

// `runs` cut into runs of at most `most` pages each, in order; the first of one page, as it is
// rendered before anything else begins (see render_and_encode_runs).
std::vector<RenderRun> split_render_runs(const std::vector<RenderRun>& runs, uint32_t most);

// The size of pdftoppm's picture of such a page at `dpi`.
PixelSize raster_size(PageSides page, uint32_t dpi);

// Orders by file name, byte by byte.
bool natural_path_order(const std::filesystem::path& a, const std::filesystem::path& b);

// The ".ppm" files of the folder in page order.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_raster_pages(
    const std::filesystem::path& raster_dir);

// The page number of a picture pdftoppm wrote as prefix-page.ppm (page-07.ppm: 7).
std::optional<uint32_t> raster_page(std::string_view file_name);

// The pictures of the run's pages among the ".ppm" files of the folder, where other runs write
// theirs too, in page order: exactly one for each page of the run, else the export's texts for
// none and for another count (of the run's pages).
[[nodiscard]] Result<std::vector<std::filesystem::path>> rendered_pages(
    const std::filesystem::path& folder, const RenderRun& run);

// Decodes the PPM and stretches it to exactly width × height with Lanczos3.
[[nodiscard]] Result<RgbaImage> load_raster_as_rgba(const std::filesystem::path& ppm,
                                                    uint32_t width, uint32_t height);

// Decodes, sizes and encodes one raster page as the page file `target`.
[[nodiscard]] Result<void> encode_raster_page(const std::filesystem::path& raster,
                                              const std::filesystem::path& target,
                                              PixelSize document, uint8_t quality);

// Encodes each raster page in parallel into the pages folder, the first as page 1.
[[nodiscard]] Result<void> encode_raster_pages(const std::vector<std::filesystem::path>& rasters,
                                               const std::filesystem::path& pages_dir,
                                               PixelSize document, uint8_t quality);

// What renders one run: its pictures, in page order, checked.
using RenderRunPages =
    std::function<Result<std::vector<std::filesystem::path>>(const RenderRun& run)>;
// What encodes one page (numbered from 1) from its picture.
using EncodeRunPage =
    std::function<Result<void>(const std::filesystem::path& raster, uint32_t page)>;

// Renders the runs and encodes their pages on the parallel-loop pool, removing each picture once
// its page is encoded. The first run is rendered on the calling thread, which then calls
// `first_rendered`; the other runs start in order, and at most one run per worker of the pool is
// rendered or encoded at a time, so that at most that many runs' pictures exist at once. A run
// that fails (its rendering or one of its pages) starts no further run; the runs already started
// finish, and the error of the lowest failing page wins. Once the application's close has begun
// no new run starts, and the close's text is the error.
[[nodiscard]] Result<void> render_and_encode_runs(const std::vector<RenderRun>& runs,
                                                  const RenderRunPages& render,
                                                  const EncodeRunPage& encode,
                                                  const std::function<void()>& first_rendered);

// Embedded-images mode ---------------------------------------------------------------------

// Candidate images of each page, each list in listing order.
using EmbeddedImageIndex = std::map<uint32_t, std::vector<std::filesystem::path>>;

// The page number in a name the tool wrote as prefix-page-image.extension; nothing for page 0
// or a name without one.
std::optional<uint32_t> embedded_image_page(std::string_view file_name);

struct EmbeddedImageName {
  uint32_t page = 0;
  std::optional<uint32_t> number;  // the image number after the page, when it reads as one
  friend bool operator==(const EmbeddedImageName&, const EmbeddedImageName&) = default;
};
// The page as above and the image number that follows it (img-007-002.jpg: 7 and 2).
std::optional<EmbeddedImageName> embedded_image_name(std::string_view file_name);

[[nodiscard]] Result<EmbeddedImageIndex> index_embedded_images(
    const std::filesystem::path& raster_dir);

// Keeps the files that `pdfimages -list` reports as pictures (type "image") under the same page
// and image number; soft masks, stencil masks and files without a row drop out, and so do pages
// left without a file.
EmbeddedImageIndex keep_listed_pictures(EmbeddedImageIndex index,
                                        const std::vector<ListedImage>& listing);

// The largest file of each page from 1 to `pages` (the later one among equal sizes).
[[nodiscard]] Result<std::vector<std::filesystem::path>> choose_page_images(
    const EmbeddedImageIndex& index, uint32_t pages);

[[nodiscard]] Result<void> copy_original_image_to_page(const std::filesystem::path& source,
                                                       const std::filesystem::path& target);

// The whole phase, by mode; reports 8 and 12.
[[nodiscard]] Result<void> produce_page_files(const PagePhaseInput& input,
                                              const ExportProgressCallback& progress);

}  // namespace lookbook_export
