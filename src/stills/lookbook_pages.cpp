#include "stills/lookbook_pages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "core/os_error.h"
#include "core/scratch_paths.h"
#include "core/text.h"
#include "stills/image_export.h"
#include "stills/image_library.h"
#include "stills/lookbook_ppm.h"
#include "stills/lookbook_text.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

// The first error in page order, whatever order the jobs finish in.
class FirstPageError {
 public:
  void record(size_t index, std::string text) {
    const std::scoped_lock lock(mutex_);
    if (!index_ || index < *index_) {
      index_ = index;
      text_ = std::move(text);
    }
  }
  Result<void> result() const {
    if (index_) return fail(text_);
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<size_t> index_;
  std::string text_;
};

// The file name as text, or "" when there is none or it is not UTF-8.
std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  return core::is_valid_utf8(name) ? name : std::string();
}

std::string extension_lowercase(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.empty() || !core::is_valid_utf8(extension)) return {};
  return core::ascii_lowercase(std::string_view(extension).substr(1));
}

uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A page pdftoppm could not render still gets a file, and a successful exit: a page whose
// picture is more than Poppler can allocate comes out as 1 × 1 pixels, which stretched to the
// document size would pass for a page. pdfinfo gives the sides to six digits where pdftoppm
// measures them exactly, so a side may differ by a pixel. A header that cannot be read is left
// to the page's decoding to report.
Result<void> check_raster_sizes(const std::vector<fs::path>& rasters, const RenderRun& run,
                                const std::vector<PageSides>& sides, PixelSize document) {
  const auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 1; };
  for (uint32_t page = run.first; page <= run.last; ++page) {
    const Result<PixelSize> raster = read_ppm_size(rasters[page - run.first]);
    if (!raster) continue;
    const PageSides shown = sides[page - 1];
    const PixelSize expected = raster_size(shown, page_render_resolution(document, shown));
    if (near(raster->width, expected.width) && near(raster->height, expected.height)) continue;
    return fail(fmt::format(
        "No se pudo rasterizar la página {} del PDF a {}×{} px: pdftoppm entregó una imagen de "
        "{}×{} px.",
        page, expected.width, expected.height, raster->width, raster->height));
  }
  return {};
}

// One pdftoppm run over the run's pages, checked. Every run writes into the raster folder under
// the same prefix: pdftoppm names each picture by its page, padded to the document's page count.
Result<std::vector<fs::path>> render_run(const fs::path& tool, const PagePhaseInput& input,
                                         const std::vector<PageSides>& sides,
                                         const RenderRun& run) {
  // What pdfinfo measured and viewers show: the crop box. pdftoppm renders the media box unless
  // told, with the bleed and the printer's marks that a print PDF keeps around its pages. Its
  // pictures are PPM, its own format: writing PNG would take it several times longer.
  Result<PopplerOutcome> rendered = run_poppler_command(
      tool, {"-r", std::to_string(run.dpi), "-f", std::to_string(run.first), "-l",
             std::to_string(run.last), "-cropbox", "-freetype", "yes", input.pdf_path,
             (input.raster_dir / "page").string()});
  if (!rendered || rendered->code != 0) {
    // The close stops the programs it finds running, and refuses new ones.
    if (core::closing()) return fail(std::string(core::closing_text));
    if (!rendered) return fail(rendered.error());
    return fail("No se pudo rasterizar el PDF:\n" + tool_error_text(*rendered));
  }
  Result<std::vector<fs::path>> rasters = rendered_pages(input.raster_dir, run);
  if (!rasters) return fail(rasters.error());
  if (Result<void> sized = check_raster_sizes(*rasters, run, sides, input.document); !sized) {
    return fail(sized.error());
  }
  return rasters;
}

Result<void> render_pages(const PagePhaseInput& input, const ExportProgressCallback& progress) {
  report_progress(progress, 8,
                  fmt::format("Rasterizando PDF ({}×{} px)…", input.document.width,
                              input.document.height));
  Result<fs::path> tool = resolve_poppler_tool("pdftoppm");
  if (!tool) return fail(tool.error());
  if (!core::is_valid_utf8((input.raster_dir / "page").string())) {
    return fail("Ruta temporal no válida para pdftoppm.");
  }

  // Each page at its own resolution: one for all, taken from the first page, makes a large page
  // after a small first one (a scan behind a 10 pt cover) more than Poppler can allocate.
  Result<std::vector<PageSides>> sides = probe_page_sides(input.pdf_path, input.info);
  if (!sides) return fail(sides.error());
  const auto workers = static_cast<uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::vector<RenderRun> runs = split_render_runs(
      plan_render_runs(*sides, input.document), pages_per_render(input.info.pages, workers));
  return render_and_encode_runs(
      runs, [&](const RenderRun& run) { return render_run(*tool, input, *sides, run); },
      [&](const fs::path& raster, uint32_t page) {
        return encode_raster_page(raster, input.pages_dir / page_file_name(page), input.document,
                                  input.quality);
      },
      [&] {
        report_progress(progress, 12, fmt::format("Codificando {} páginas a WebP en paralelo…",
                                                  input.info.pages));
      });
}

Result<void> copy_embedded_pages(const PagePhaseInput& input,
                                 const ExportProgressCallback& progress) {
  report_progress(progress, 8,
                  fmt::format("Extrayendo imágenes originales ({}×{} px)…", input.document.width,
                              input.document.height));
  Result<fs::path> tool = resolve_poppler_tool("pdfimages");
  if (!tool) return fail(tool.error());
  const fs::path prefix = input.raster_dir / "img";
  if (!core::is_valid_utf8(prefix.string())) return fail("Ruta temporal no válida para pdfimages.");

  // "-all" keeps every image in its own coding (JPEG as .jpg, JPEG 2000 as .jp2, the rest as
  // .png); "-j" would write Flate photos as PPM, which no page can use.
  Result<PopplerOutcome> run =
      run_poppler_command(*tool, {"-all", "-p", input.pdf_path, prefix.string()});
  if (!run) return fail(run.error());
  if (run->code != 0) {
    return fail("No se pudieron extraer imágenes del PDF:\n" + tool_error_text(*run));
  }

  // Only the pictures themselves are candidates: "-all" also writes each soft mask (as a grey
  // PNG, often larger than its JPEG photo) and every stencil mask.
  Result<std::vector<ListedImage>> listing = list_pdf_images(*tool, input.pdf_path);
  if (!listing) return fail(listing.error());
  Result<EmbeddedImageIndex> index = index_embedded_images(input.raster_dir);
  if (!index) return fail(index.error());
  index = keep_listed_pictures(std::move(*index), *listing);
  if (index->empty()) {
    return fail("El PDF no contiene imágenes embebidas para exportar en calidad original.");
  }
  Result<std::vector<fs::path>> chosen = choose_page_images(*index, input.info.pages);
  if (!chosen) return fail(chosen.error());

  report_progress(progress, 12,
                  fmt::format("Empaquetando {} imágenes originales…", input.info.pages));
  return run_page_jobs(chosen->size(), [&](size_t i) {
    return copy_original_image_to_page(
        (*chosen)[i], input.pages_dir / page_file_name(static_cast<uint32_t>(i + 1)));
  });
}

}  // namespace

std::string page_file_name(uint32_t page) { return fmt::format("{:03}.webp", page); }

Result<void> run_page_jobs(size_t count, const std::function<Result<void>(size_t index)>& job) {
  FirstPageError first_error;
  tbb::parallel_for(size_t{0}, count, [&](size_t index) {
    // The application is closing: its close removes the export's folder once the jobs stop.
    Result<void> outcome = core::closing() ? fail(std::string(core::closing_text)) : job(index);
    if (!outcome) first_error.record(index, std::move(outcome.error()));
  });
  return first_error.result();
}

uint32_t render_resolution(PixelSize document, double width_pts, double height_pts) {
  const double across = static_cast<double>(document.width) / width_pts * 72.0;
  const double down = static_cast<double>(document.height) / height_pts * 72.0;
  const double dpi = std::ceil(std::max(across, down));
  return static_cast<uint32_t>(
      std::clamp(dpi, 72.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

uint32_t page_render_resolution(PixelSize document, PageSides page) {
  const uint32_t needed = render_resolution(document, page.width_pts, page.height_pts);
  // pdftoppm's sides may be a pixel longer than pdfinfo's sides give (see check_raster_sizes).
  const auto fits = [page](uint32_t dpi) {
    const PixelSize raster = raster_size(page, dpi);
    return (uint64_t{raster.width} + 1) * (uint64_t{raster.height} + 1) <=
           image_library::max_pixels;
  };
  const uint32_t wanted = needed > std::numeric_limits<uint32_t>::max() / render_oversampling
                              ? needed
                              : needed * render_oversampling;
  if (fits(wanted)) return wanted;
  // Too large even at what it needs: rendered at that, and refused as such a page always was.
  if (!fits(needed)) return needed;
  // The highest resolution within the limit: the sides grow with it, so halving finds it.
  uint32_t within = needed, beyond = wanted;
  while (beyond - within > 1) {
    const uint32_t middle = within + (beyond - within) / 2;
    (fits(middle) ? within : beyond) = middle;
  }
  return within;
}

std::vector<RenderRun> plan_render_runs(const std::vector<PageSides>& pages, PixelSize document) {
  std::vector<RenderRun> runs;
  for (uint32_t page = 1; page <= pages.size(); ++page) {
    const PageSides& sides = pages[page - 1];
    const uint32_t dpi = page_render_resolution(document, sides);
    if (!runs.empty() && runs.back().dpi == dpi) {
      runs.back().last = page;
    } else {
      runs.push_back(RenderRun{page, page, dpi});
    }
  }
  return runs;
}

uint32_t pages_per_render(uint32_t pages, uint32_t workers) {
  workers = std::max(workers, 1u);
  return std::clamp(pages / workers + (pages % workers != 0), 1u, most_pages_per_render);
}

std::vector<RenderRun> split_render_runs(const std::vector<RenderRun>& runs, uint32_t most) {
  most = std::max(most, 1u);
  std::vector<RenderRun> pieces;
  for (const RenderRun& run : runs) {
    for (uint32_t first = run.first;;) {
      const uint32_t length = pieces.empty() ? 1 : most;
      const uint32_t last = run.last - first < length ? run.last : first + (length - 1);
      pieces.push_back(RenderRun{first, last, run.dpi});
      if (last == run.last) break;
      first = last + 1;
    }
  }
  return pieces;
}

PixelSize raster_size(PageSides page, uint32_t dpi) {
  // As pdftoppm measures it: the side at the resolution, raised to the next whole pixel.
  const auto side = [dpi](double pts) {
    return static_cast<uint32_t>(std::clamp(std::ceil(pts * (dpi / 72.0)), 0.0,
                                            static_cast<double>(std::numeric_limits<uint32_t>::max())));
  };
  return {side(page.width_pts), side(page.height_pts)};
}

bool natural_path_order(const fs::path& a, const fs::path& b) {
  return file_name_text(a) < file_name_text(b);
}

Result<std::vector<fs::path>> list_raster_pages(const fs::path& raster_dir) {
  std::error_code error;
  fs::directory_iterator entries(raster_dir, error);
  if (error) {
    return fail("No se pudo leer la carpeta temporal de páginas: " +
                core::os_error_text(error.value()));
  }
  std::vector<fs::path> pages;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (extension_lowercase(entries->path()) == "ppm") pages.push_back(entries->path());
  }
  // pdftoppm pads the page numbers to one width, so name order is page order.
  std::ranges::stable_sort(pages, natural_path_order);
  return pages;
}

std::optional<uint32_t> raster_page(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  const std::string_view stem = file_name.substr(0, dot);
  const size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = stem.substr(dash + 1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return parse_u32(digits);
}

Result<std::vector<fs::path>> rendered_pages(const fs::path& folder, const RenderRun& run) {
  Result<std::vector<fs::path>> listed = list_raster_pages(folder);
  if (!listed) return fail(listed.error());
  std::vector<fs::path> rasters;
  for (fs::path& path : *listed) {
    const std::optional<uint32_t> page = raster_page(file_name_text(path));
    if (page && *page >= run.first && *page <= run.last) rasters.push_back(std::move(path));
  }
  if (rasters.empty()) return fail("No se generaron páginas a partir del PDF.");
  const uint32_t pages = run.last - run.first + 1;
  if (rasters.size() != pages) {
    return fail(fmt::format(
        "Inconsistencia al rasterizar el PDF: se esperaban {} páginas y se obtuvieron {}.", pages,
        rasters.size()));
  }
  return rasters;
}

Result<RgbaImage> load_raster_as_rgba(const fs::path& ppm, uint32_t width, uint32_t height) {
  const auto unreadable = [&ppm](std::string_view reason) {
    return fail(fmt::format("No se pudo leer la página rasterizada ({}): {}", ppm.string(), reason));
  };
  Result<RgbImage> page = decode_ppm(ppm);
  if (!page) return unreadable(page.error());

  image_library::start();
  try {
    vips::VImage pipeline = vips::VImage::new_from_memory(
        page->pixels.data(), page->pixels.size(), static_cast<int>(page->width),
        static_cast<int>(page->height), 3, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (page->width != width || page->height != height) {
      pipeline = image_library::resize_lanczos3(pipeline, width, height);
    }
    Result<RgbaImage> sized = image_library::rgba_pixels(pipeline);
    image_library::let_go(pipeline);
    if (!sized) return unreadable(sized.error());
    return sized;
  } catch (const vips::VError& error) {
    return unreadable(image_library::error_text(error));
  }
}

Result<void> encode_raster_page(const fs::path& raster, const fs::path& target,
                                PixelSize document, uint8_t quality) {
  // The page's pixels live only inside this call.
  Result<RgbaImage> image = load_raster_as_rgba(raster, document.width, document.height);
  if (!image) return fail(image.error());
  if (!core::is_valid_utf8(target.string())) return fail("Ruta WebP no válida");
  return image_export::encode_rgba_to_webp_lookbook(*image, target.string(), quality);
}

Result<void> encode_raster_pages(const std::vector<fs::path>& rasters, const fs::path& pages_dir,
                                 PixelSize document, uint8_t quality) {
  return run_page_jobs(rasters.size(), [&](size_t i) {
    return encode_raster_page(rasters[i], pages_dir / page_file_name(static_cast<uint32_t>(i + 1)),
                              document, quality);
  });
}

Result<void> render_and_encode_runs(const std::vector<RenderRun>& runs,
                                    const RenderRunPages& render, const EncodeRunPage& encode,
                                    const std::function<void()>& first_rendered) {
  if (runs.empty()) return fail("No se generaron páginas a partir del PDF.");
  const auto render_unless_closing = [&](size_t index) -> Result<std::vector<fs::path>> {
    if (core::closing()) return fail(std::string(core::closing_text));
    return render(runs[index]);
  };
  Result<std::vector<fs::path>> first = render_unless_closing(0);
  if (!first) return fail(first.error());
  first_rendered();

  // Runs cover consecutive pages in order, so the first failing run holds the first failing page.
  FirstPageError first_error;
  std::atomic<bool> failed = false;
  const auto record = [&](size_t index, std::string text) {
    first_error.record(index, std::move(text));
    failed = true;
  };
  const auto encode_run = [&](size_t index, const std::vector<fs::path>& rasters) {
    // Only this run's pages: a worker waiting for them takes up no other run meanwhile.
    return tbb::this_task_arena::isolate([&] {
      return run_page_jobs(rasters.size(), [&](size_t i) {
        Result<void> page = encode(rasters[i], runs[index].first + static_cast<uint32_t>(i));
        std::error_code ignored;
        fs::remove(rasters[i], ignored);
        return page;
      });
    });
  };

  size_t next = 0;
  using Rendered = std::optional<std::pair<size_t, std::vector<fs::path>>>;
  tbb::parallel_pipeline(
      size_t(std::max(1, tbb::this_task_arena::max_concurrency())),
      tbb::make_filter<void, size_t>(
          tbb::filter_mode::serial_in_order,
          [&](tbb::flow_control& control) -> size_t {
            // The application is closing: its close removes the export's folder once the runs
            // started have stopped.
            if (next < runs.size() && !failed && core::closing()) {
              record(next, std::string(core::closing_text));
            }
            if (next == runs.size() || failed) {
              control.stop();
              return 0;
            }
            return next++;
          }) &
          tbb::make_filter<size_t, Rendered>(
              tbb::filter_mode::parallel,
              [&](size_t index) -> Rendered {
                Result<std::vector<fs::path>> rasters =
                    index == 0 ? std::move(first) : render_unless_closing(index);
                if (!rasters) {
                  record(index, std::move(rasters.error()));
                  return std::nullopt;
                }
                return std::pair{index, std::move(*rasters)};
              }) &
          tbb::make_filter<Rendered, void>(tbb::filter_mode::parallel, [&](const Rendered& run) {
            if (!run) return;
            if (Result<void> encoded = encode_run(run->first, run->second); !encoded) {
              record(run->first, std::move(encoded.error()));
            }
          }));
  return first_error.result();
}

std::optional<uint32_t> embedded_image_page(std::string_view file_name) {
  const std::optional<EmbeddedImageName> name = embedded_image_name(file_name);
  if (!name) return std::nullopt;
  return name->page;
}

std::optional<EmbeddedImageName> embedded_image_name(std::string_view file_name) {
  // pdfimages writes the page number with at least three digits, more from page 1000 on.
  while (true) {
    const size_t end = file_name.find('-');
    const std::string_view piece = file_name.substr(0, end);
    if (piece.size() >= 3) {
      if (const std::optional<uint32_t> page = parse_u32(piece)) {
        if (*page == 0) return std::nullopt;
        if (end == std::string_view::npos) return EmbeddedImageName{*page, std::nullopt};
        // The image number runs up to the extension.
        const std::string_view rest = file_name.substr(end + 1);
        return EmbeddedImageName{*page, parse_u32(rest.substr(0, rest.find('.')))};
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    file_name.remove_prefix(end + 1);
  }
}

Result<EmbeddedImageIndex> index_embedded_images(const fs::path& raster_dir) {
  std::error_code error;
  fs::directory_iterator entries(raster_dir, error);
  if (error) {
    return fail("No se pudo leer la carpeta de imágenes extraídas: " +
                core::os_error_text(error.value()));
  }
  EmbeddedImageIndex index;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code type_error;
    if (!entries->is_regular_file(type_error)) continue;
    const std::string extension = extension_lowercase(entries->path());
    if (extension != "jpg" && extension != "jpeg" && extension != "jp2" && extension != "png") {
      continue;
    }
    const std::string name = file_name_text(entries->path());
    if (name.empty()) continue;
    if (const std::optional<uint32_t> page = embedded_image_page(name)) {
      index[*page].push_back(entries->path());
    }
  }
  return index;
}

EmbeddedImageIndex keep_listed_pictures(EmbeddedImageIndex index,
                                        const std::vector<ListedImage>& listing) {
  for (auto page = index.begin(); page != index.end();) {
    std::erase_if(page->second, [&](const fs::path& path) {
      const std::optional<EmbeddedImageName> name = embedded_image_name(file_name_text(path));
      return !name || !name->number || !is_listed_picture(listing, name->page, *name->number);
    });
    page = page->second.empty() ? index.erase(page) : std::next(page);
  }
  return index;
}

Result<std::vector<fs::path>> choose_page_images(const EmbeddedImageIndex& index, uint32_t pages) {
  std::vector<fs::path> chosen;
  chosen.reserve(pages);
  for (uint32_t page = 1; page <= pages; ++page) {
    const auto candidates = index.find(page);
    if (candidates == index.end()) {
      return fail(fmt::format("No se encontró una imagen embebida para la página {}.", page));
    }
    const fs::path* largest = nullptr;
    uint64_t largest_size = 0;
    for (const fs::path& candidate : candidates->second) {
      const uint64_t size = file_size_or_zero(candidate);
      if (largest == nullptr || size >= largest_size) {
        largest = &candidate;
        largest_size = size;
      }
    }
    chosen.push_back(*largest);
  }
  return chosen;
}

Result<void> copy_original_image_to_page(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) {
    return fail(fmt::format("No se pudo copiar la imagen original ({} → {}): {}", source.string(),
                            target.string(), core::os_error_text(error.value())));
  }
  return {};
}

Result<void> produce_page_files(const PagePhaseInput& input,
                                const ExportProgressCallback& progress) {
  return input.use_original_images ? copy_embedded_pages(input, progress)
                                   : render_pages(input, progress);
}

}  // namespace lookbook_export
