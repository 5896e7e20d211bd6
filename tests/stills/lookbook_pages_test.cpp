#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <vips/vips8>

#include "core/scratch_paths.h"
#include "stills/image_fixtures.h"
#include "stills/image_library.h"
#include "stills/lookbook_pages.h"
#include "stills/lookbook_ppm.h"
#include "stills/pdf_fixtures.h"
#include "stills/lookbook_checks.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

using pdf_fixtures::Coding;
using testing_support::read_file;
using lookbook_checks::folder_names;
using lookbook_checks::webp_size;
using testing_support::TempDir;
using testing_support::write_file;

// A PPM as pdftoppm writes it: the header on three lines, then the pixels.
std::string ppm_bytes(const pdf_fixtures::RgbPixels& pixels) {
  return fmt::format("P6\n{} {}\n255\n", pixels.width, pixels.height) +
         std::string(pixels.bytes.begin(), pixels.bytes.end());
}

void write_ppm(const fs::path& path, uint32_t width, uint32_t height, uint32_t seed) {
  write_file(path, ppm_bytes(pdf_fixtures::photo_pixels(width, height, seed)));
}

struct PhaseFolders {
  TempDir dir;
  fs::path raster = dir / "raster";
  fs::path pages = dir / "pages";
  PhaseFolders() {
    fs::create_directory(raster);
    fs::create_directory(pages);
  }
};

// The inputs the export hands over, probed from the real PDF.
PagePhaseInput phase_input(const fs::path& pdf, const PhaseFolders& folders, bool originals) {
  const Result<PdfPageInfo> info = probe_pdf_info(pdf.string());
  EXPECT_TRUE(info) << info.error();
  const Result<PixelSize> size = resolve_document_pixel_dimensions(pdf.string(), *info);
  EXPECT_TRUE(size) << size.error();
  return PagePhaseInput{.pdf_path = pdf.string(), .raster_dir = folders.raster,
                        .pages_dir = folders.pages, .info = *info, .document = *size,
                        .quality = 80, .use_original_images = originals};
}

TEST(LookbookPages, PageFileNamesHaveAtLeastThreeDigits) {
  EXPECT_EQ(page_file_name(1), "001.webp");
  EXPECT_EQ(page_file_name(42), "042.webp");
  EXPECT_EQ(page_file_name(999), "999.webp");
  EXPECT_EQ(page_file_name(1000), "1000.webp");
  EXPECT_EQ(page_file_name(12345), "12345.webp");
}

TEST(LookbookPages, ResolutionCoversTheDocumentSize) {
  EXPECT_EQ(render_resolution({1358, 1920}, 595.276, 841.89), 165u);
  EXPECT_EQ(render_resolution({1920, 1358}, 841.89, 595.276), 165u);
  EXPECT_EQ(render_resolution({1000, 1000}, 72, 72), 1000u);
  EXPECT_EQ(render_resolution({8, 8}, 36, 36), 72u);
}

// A catalogue of a 10 pt cover, A4 scans, a 36 pt card and an A4 spread turned landscape, in a
// document of 1240 × 1754 pixels (the scans' own): every page is rendered at twice the resolution
// at which it covers that size, and pages in a row that share one are rendered together.
TEST(LookbookPages, EachPageIsRenderedAtTwiceTheResolutionItsSidesNeed) {
  const PageSides cover{10, 10}, a4{595.276, 841.89}, card{36, 36}, spread{841.89, 595.276};
  const PixelSize document{1240, 1754};
  EXPECT_EQ(plan_render_runs({cover, a4, a4, card, a4, spread, spread}, document),
            (std::vector<RenderRun>{{1, 1, 25258}, {2, 3, 302}, {4, 4, 7016}, {5, 5, 302},
                                    {6, 7, 426}}));
  // pdftoppm's picture of each covers twice the document, never by more than the page's shape
  // asks.
  EXPECT_EQ(raster_size(cover, 25258), (PixelSize{3509, 3509}));
  EXPECT_EQ(raster_size(a4, 302), (PixelSize{2497, 3532}));
  EXPECT_EQ(raster_size(card, 7016), (PixelSize{3508, 3508}));
  EXPECT_EQ(raster_size(spread, 426), (PixelSize{4982, 3523}));
  EXPECT_EQ(plan_render_runs({a4}, {1358, 1920}), (std::vector<RenderRun>{{1, 1, 330}}));
}

// pdftoppm runs over a few pages each, as many as spread the document over the workers, never
// across a change of resolution.
TEST(LookbookPages, RunsSpreadThePagesOverTheWorkersAFewPagesEach) {
  struct Case {
    uint32_t pages, workers, per_run;
  };
  for (const Case c : {Case{1, 8, 1}, Case{8, 8, 1}, Case{16, 8, 2}, Case{17, 8, 3},
                       Case{30, 8, 4}, Case{1001, 8, 4}, Case{5, 2, 3}, Case{3, 0, 3}}) {
    SCOPED_TRACE(fmt::format("{} pages, {} workers", c.pages, c.workers));
    EXPECT_EQ(pages_per_render(c.pages, c.workers), c.per_run);
  }
  // The first run renders one page alone, before any other work begins.
  EXPECT_EQ(split_render_runs({{1, 1, 25258}, {2, 8, 302}, {9, 9, 7016}, {10, 12, 302}}, 3),
            (std::vector<RenderRun>{{1, 1, 25258}, {2, 4, 302}, {5, 7, 302}, {8, 8, 302},
                                    {9, 9, 7016}, {10, 12, 302}}));
  EXPECT_EQ(split_render_runs({{1, 9, 302}}, 4),
            (std::vector<RenderRun>{{1, 1, 302}, {2, 5, 302}, {6, 9, 302}}));
  EXPECT_EQ(split_render_runs({{1, 3, 150}}, 1),
            (std::vector<RenderRun>{{1, 1, 150}, {2, 2, 150}, {3, 3, 150}}));
  EXPECT_EQ(split_render_runs({{4294967293, 4294967295, 72}}, 4),
            (std::vector<RenderRun>{{4294967293, 4294967293, 72}, {4294967294, 4294967295, 72}}));
}

// Twice the resolution a page needs is lowered to keep its picture within what the page's
// decoding takes (and Poppler can draw); a page too large even at what it needs keeps that, and
// pdftoppm's picture of it is refused.
TEST(LookbookPages, APageRenderedAboveItsNeedStaysWithinThePixelLimit) {
  const PageSides a4{595.276, 841.89};
  const auto within = [&](uint32_t dpi) {
    const PixelSize raster = raster_size(a4, dpi);
    return (uint64_t{raster.width} + 1) * (raster.height + 1) <= image_library::max_pixels;
  };
  struct Case {
    PixelSize document;
    uint32_t needed;
    bool doubled;
  };
  const Case cases[] = {
      {{5000, 7072}, 605, true},      // doubled, 10004 × 14149 px: 142 M pixels
      {{8000, 11314}, 968, false},    // doubled 362 M: lowered
      {{12000, 16970}, 1452, false},  // 204 M at what it needs: raised a little
      {{16000, 22627}, 1936, false},  // 362 M at what it needs: kept
      {{60008, 84868}, 7259, false},  // 5094 M: more than Poppler can draw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}×{}", c.document.width, c.document.height));
    ASSERT_EQ(render_resolution(c.document, a4.width_pts, a4.height_pts), c.needed);
    const uint32_t dpi = page_render_resolution(c.document, a4);
    if (c.doubled) {
      EXPECT_EQ(dpi, 2 * c.needed);
    } else if (!within(c.needed)) {
      EXPECT_EQ(dpi, c.needed);
    } else {
      EXPECT_GE(dpi, c.needed);
      EXPECT_LT(dpi, 2 * c.needed);
      EXPECT_TRUE(within(dpi));
      EXPECT_FALSE(within(dpi + 1));
    }
  }
}

TEST(LookbookPages, EmbeddedImageNamesGiveTheirPage) {
  struct Case {
    std::string_view name;
    std::optional<uint32_t> page;
  };
  const Case cases[] = {
      {"img-007-002.jpg", 7},     {"img-001-000.png", 1},  {"img-1000-003.png", 1000},
      {"img-12345-3.jp2", 12345}, {"img-000-001.jpg", {}}, {"img-12-003.png", {}},
      {"img-+12-001.jpg", 12},    {"img.jpg", {}},         {"img-99999999999-001.jpg", {}},
      {"abc-def-010-1.jpg", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(embedded_image_page(c.name), c.page);
  }
}

TEST(LookbookPages, IndexKeepsOnlyImageFilesWithAPage) {
  PhaseFolders folders;
  for (std::string_view name : {"img-001-000.jpg", "img-001-001.PNG", "img-002-002.jp2",
                                "img-002-003.jpeg", "img-003-004.ppm", "img-000-005.jpg",
                                "notas.txt", "img-1001-006.png"}) {
    write_file(folders.raster / name, "x");
  }
  fs::create_directory(folders.raster / "img-004-007.jpg");

  const Result<EmbeddedImageIndex> index = index_embedded_images(folders.raster);
  ASSERT_TRUE(index) << index.error();
  std::map<uint32_t, std::vector<std::string>> names;
  for (const auto& [page, paths] : *index) {
    for (const fs::path& path : paths) names[page].push_back(path.filename());
    std::ranges::sort(names[page]);
  }
  const std::map<uint32_t, std::vector<std::string>> expected{
      {1, {"img-001-000.jpg", "img-001-001.PNG"}},
      {2, {"img-002-002.jp2", "img-002-003.jpeg"}},
      {1001, {"img-1001-006.png"}},
  };
  EXPECT_EQ(names, expected);
  EXPECT_EQ(index_embedded_images(folders.dir / "nada").error(),
            "No se pudo leer la carpeta de imágenes extraídas: No such file or directory (os error 2)");
}

TEST(LookbookPages, LargestImageOfEachPageIsChosen) {
  TempDir dir;
  const fs::path big = write_file(dir / "a.jpg", std::string(120000, 'a'));
  const fs::path small = write_file(dir / "b.jpg", std::string(90000, 'b'));
  const fs::path same_first = write_file(dir / "c.jpg", std::string(500, 'c'));
  const fs::path same_later = write_file(dir / "d.jpg", std::string(500, 'd'));
  const fs::path gone = dir / "gone.jpg";

  const EmbeddedImageIndex index{{1, {same_first, same_later}}, {2, {gone}}, {3, {big, small}}};
  const Result<std::vector<fs::path>> chosen = choose_page_images(index, 3);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (std::vector<fs::path>{same_later, gone, big}));

  EXPECT_EQ(choose_page_images(index, 4).error(),
            "No se encontró una imagen embebida para la página 4.");
  EXPECT_EQ(choose_page_images({{1, {big}}, {3, {big}}}, 3).error(),
            "No se encontró una imagen embebida para la página 2.");
}

TEST(LookbookPages, RasterPagesAreListedInNameOrder) {
  PhaseFolders folders;
  for (std::string_view name : {"page-10.ppm", "page-02.PPM", "page-01.ppm", "page-03.png", ".ppm"}) {
    write_file(folders.raster / name, "x");
  }
  const Result<std::vector<fs::path>> listed = list_raster_pages(folders.raster);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const fs::path& path : *listed) names.push_back(path.filename());
  EXPECT_EQ(names, (std::vector<std::string>{"page-01.ppm", "page-02.PPM", "page-10.ppm"}));
}

TEST(LookbookPages, RasterNamesGiveTheirPage) {
  struct Case {
    std::string_view name;
    std::optional<uint32_t> page;
  };
  const Case cases[] = {
      {"page-1.ppm", 1},    {"page-007.ppm", 7}, {"page-1000.ppm", 1000}, {"mi-pagina-12.ppm", 12},
      {"page.ppm", {}},     {"page-.ppm", {}},   {"page-+3.ppm", {}},     {"page-3a.ppm", {}},
      {"page-99999999999.ppm", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raster_page(c.name), c.page);
  }
}

// The runs write into one folder at once; each takes the pictures of its own pages, and exactly
// one for each.
TEST(LookbookPages, ARunTakesExactlyThePicturesOfItsPages) {
  struct Case {
    const char* name;
    std::vector<std::string_view> files;
    Result<std::vector<std::string>> taken;
  };
  const Case cases[] = {
      {"among other runs' pictures",
       {"page-02.ppm", "page-04.ppm", "page-05.ppm", "page-03.ppm", "page-06.ppm"},
       std::vector<std::string>{"page-03.ppm", "page-04.ppm", "page-05.ppm"}},
      {"a picture more than the run has pages",
       {"page-03.ppm", "page-04.ppm", "page-05.ppm", "page-004.ppm"},
       fail("Inconsistencia al rasterizar el PDF: se esperaban 3 páginas y se obtuvieron 4.")},
      {"a page missing", {"page-03.ppm", "page-05.ppm", "page-06.ppm"},
       fail("Inconsistencia al rasterizar el PDF: se esperaban 3 páginas y se obtuvieron 2.")},
      {"none", {"page-02.ppm", "page-06.ppm", "page-04.png"},
       fail("No se generaron páginas a partir del PDF.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseFolders folders;
    for (std::string_view name : c.files) write_file(folders.raster / name, "x");
    const Result<std::vector<fs::path>> taken = rendered_pages(folders.raster, {3, 5, 300});
    if (!c.taken) {
      EXPECT_EQ(taken, fail(c.taken.error()));
      continue;
    }
    ASSERT_TRUE(taken) << taken.error();
    std::vector<std::string> names;
    for (const fs::path& path : *taken) names.push_back(path.filename());
    EXPECT_EQ(names, *c.taken);
  }
  PhaseFolders folders;
  EXPECT_EQ(rendered_pages(folders.dir / "nada", {1, 1, 72}).error(),
            "No se pudo leer la carpeta temporal de páginas: No such file or directory (os error 2)");
}

// pdftoppm's pictures, the same format as libvips writes it, and damaged ones: every damage fails
// with what is wrong, never as part of a picture.
TEST(LookbookPages, PpmPicturesAreReadWholeOrRefused) {
  TempDir dir;
  const pdf_fixtures::RgbPixels pixels = pdf_fixtures::photo_pixels(7, 5, 3);
  const std::string whole = ppm_bytes(pixels);
  const std::string body(pixels.bytes.begin(), pixels.bytes.end());
  struct Case {
    const char* name;
    std::string bytes;
    Result<PixelSize> size;  // what the header declares
    std::string error;       // of the decoding; empty when it reads the pixels
  };
  const Case cases[] = {
      {"as pdftoppm writes it", whole, PixelSize{7, 5}, ""},
      {"a comment and other white space in the header", "P6 # pdftoppm\n7\t5\r\n# ok\n255\n" + body,
       PixelSize{7, 5}, ""},
      {"cut short", whole.substr(0, whole.size() - 20), PixelSize{7, 5},
       "la imagen PPM termina antes de tiempo: tiene 85 de sus 105 bytes de píxeles"},
      {"cut in its header", "P6\n7 5\n25", fail("la cabecera PPM está dañada o incompleta"),
       "la cabecera PPM está dañada o incompleta"},
      {"a letter for its height", "P6\n7 x\n255\n" + body,
       fail("la cabecera PPM está dañada o incompleta"), "la cabecera PPM está dañada o incompleta"},
      {"a side beyond 32 bits", "P6\n7 4294967296\n255\n" + body,
       fail("la cabecera PPM está dañada o incompleta"), "la cabecera PPM está dañada o incompleta"},
      {"text PPM", "P3\n1 1\n255\n0 0 0\n", fail("no es una imagen PPM binaria (P6)"),
       "no es una imagen PPM binaria (P6)"},
      {"a PNG", stills_testing::png_declaring(7, 5), fail("no es una imagen PPM binaria (P6)"),
       "no es una imagen PPM binaria (P6)"},
      {"16 bits a channel", "P6\n7 5\n65535\n" + body + body,
       fail("la imagen PPM tiene 65535 niveles por canal; se esperaban 255"),
       "la imagen PPM tiene 65535 niveles por canal; se esperaban 255"},
      {"no pixels", "P6\n0 5\n255\n", fail("la imagen PPM declara 0 × 5 píxeles"),
       "la imagen PPM declara 0 × 5 píxeles"},
      // 11 GB of pixels, refused before any is reserved.
      {"more pixels than a page may have", "P6\n60000 60000\n255\n" + body,
       PixelSize{60000, 60000}, "la página declara 60000 × 60000 píxeles, demasiados para procesarla"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write_file(dir / "pagina.ppm", c.bytes);
    EXPECT_EQ(read_ppm_size(path), c.size);
    const Result<RgbImage> decoded = decode_ppm(path);
    if (!c.error.empty()) {
      EXPECT_EQ(decoded, fail(c.error));
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 7u);
    EXPECT_EQ(decoded->height, 5u);
    EXPECT_EQ(decoded->pixels, pixels.bytes);
  }
  EXPECT_EQ(decode_ppm(dir / "nada.ppm").error(), "No such file or directory (os error 2)");

  // Written by another program.
  image_library::start();
  const pdf_fixtures::RgbPixels photo = pdf_fixtures::photo_pixels(64, 48, 5);
  vips::VImage::new_from_memory(const_cast<uint8_t*>(photo.bytes.data()), photo.bytes.size(), 64,
                                48, 3, VIPS_FORMAT_UCHAR)
      .ppmsave((dir / "foto.ppm").c_str());
  const Result<RgbImage> decoded = decode_ppm(dir / "foto.ppm");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, photo.bytes);
}

TEST(LookbookPages, RasterPagesAreStretchedToTheDocumentSize) {
  TempDir dir;
  write_ppm(dir / "apaisada.ppm", 90, 60, 1);
  const Result<RgbaImage> image = load_raster_as_rgba(dir / "apaisada.ppm", 40, 57);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 57u);
  EXPECT_EQ(image->pixels.size(), 40u * 57u * 4u);
  EXPECT_EQ(image->pixels[3], 255);
}

// Fine stripes across both axes: a box-filter pre-shrink before the kernel shows in them as a
// mean difference of several levels from a true Lanczos3 resize.
void write_striped_ppm(const fs::path& path, int width, int height) {
  write_file(path, ppm_bytes(pdf_fixtures::striped_pixels(uint32_t(width), uint32_t(height))));
}

TEST(LookbookPages, PagesShrunkFourTimesOrMoreAreLanczos3AllTheWay) {
  TempDir dir;
  write_striped_ppm(dir / "pagina.ppm", 1600, 1200);
  struct Case {
    uint32_t width, height;
  };
  for (const Case c : {Case{400, 300}, Case{266, 200}}) {
    SCOPED_TRACE(fmt::format("{}×{}", c.width, c.height));
    const Result<RgbaImage> page = load_raster_as_rgba(dir / "pagina.ppm", c.width, c.height);
    ASSERT_TRUE(page) << page.error();
    // ImageMagick's Lanczos filter is the same three-lobe kernel, widened over the whole shrink.
    const fs::path reference = dir / "referencia.png";
    stills_testing::imagemagick({(dir / "pagina.ppm").string(), "-filter", "Lanczos", "-resize",
                                 fmt::format("{}x{}!", c.width, c.height), reference.string()});
    const vips::VImage expected = image_library::to_rgb8(vips::VImage::new_from_file(reference.c_str()));
    ASSERT_EQ(page->width, uint32_t(expected.width()));
    ASSERT_EQ(page->height, uint32_t(expected.height()));
    size_t size = 0;
    const std::unique_ptr<uint8_t, decltype(&g_free)> reference_rgb(
        static_cast<uint8_t*>(expected.write_to_memory(&size)), &g_free);
    ASSERT_EQ(size, size_t(c.width) * c.height * 3);
    double total = 0;
    for (size_t i = 0; i < size_t(c.width) * c.height; ++i) {
      for (size_t channel = 0; channel < 3; ++channel) {
        total += std::abs(int(page->pixels[i * 4 + channel]) - int(reference_rgb.get()[i * 3 + channel]));
      }
    }
    // About 0.6 levels apart from the reference; with the pre-shrink more than 3.
    EXPECT_LT(total / double(size), 1.5);
  }
}

TEST(LookbookPages, ManyPagesScaledAtOnceComeOutWhole) {
  // Each page job builds its own shrinking pipeline, with the scaling code the library compiles
  // for it, and lets it go when its page is written; dozens of them at once, round after round.
  PhaseFolders folders;
  std::vector<fs::path> rasters;
  for (uint32_t page = 0; page < 48; ++page) {
    rasters.push_back(folders.raster / fmt::format("page-{:02}.ppm", page));
    write_ppm(rasters.back(), 60 + page, 90 + 2 * page, page);
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const Result<void> encoded = encode_raster_pages(rasters, folders.pages, {37, 53}, 80);
    ASSERT_TRUE(encoded) << encoded.error();
  }
  for (uint32_t page = 1; page <= rasters.size(); ++page) {
    EXPECT_EQ(webp_size(read_file(folders.pages / page_file_name(page))), std::make_pair(37, 53));
  }
}

TEST(LookbookPages, FirstFailingPageInPageOrderWins) {
  PhaseFolders folders;
  std::vector<fs::path> rasters;
  for (uint32_t page = 1; page <= 6; ++page) {
    const fs::path ppm = folders.raster / fmt::format("page-{}.ppm", page);
    write_ppm(ppm, 30, 40, page);
    rasters.push_back(ppm);
  }
  // Page 2 cut short, page 5 not a PPM at all.
  const std::string whole = read_file(rasters[1]);
  write_file(rasters[1], whole.substr(0, whole.size() / 2));
  write_file(rasters[4], "no es un PPM");

  const Result<void> encoded = encode_raster_pages(rasters, folders.pages, {24, 32}, 80);
  ASSERT_FALSE(encoded);
  EXPECT_TRUE(encoded.error().starts_with("No se pudo leer la página rasterizada (" +
                                          rasters[1].string() + "): "))
      << encoded.error();
  EXPECT_EQ(folder_names(folders.pages),
            (std::vector<std::string>{"001.webp", "003.webp", "004.webp", "006.webp"}));
  EXPECT_EQ(webp_size(read_file(folders.pages / "006.webp")), std::make_pair(24, 32));
}

// Runs of two pages over a 60-page catalogue, rendered as files by the test: a run begins only
// once all but fewer than one run per worker of those before it are encoded and their pictures
// removed, so that the raster folder never holds more than that many runs' pictures; and the
// first run's end is announced on the calling thread before any page is encoded.
TEST(LookbookPages, RunsKeepAFewPicturesOnDiskAndRemoveEachOnceItsPageIsEncoded) {
  TempDir dir;
  const auto picture = [&dir](uint32_t page) { return dir / fmt::format("page-{:02}.ppm", page); };
  std::vector<RenderRun> runs;
  for (uint32_t first = 1; first < 60; first += 2) runs.push_back({first, first + 1, 150});
  const size_t workers = size_t(tbb::this_task_arena::max_concurrency());
  std::atomic<size_t> most_runs_before{0};  // runs of earlier pages with a picture still there
  std::atomic<size_t> encoded{0};
  std::mutex lock;
  std::vector<uint32_t> encoded_pages;
  const Result<void> outcome = render_and_encode_runs(
      runs,
      [&](const RenderRun& run) -> Result<std::vector<fs::path>> {
        size_t runs_before = 0;
        for (uint32_t first = 1; first < run.first; first += 2) {
          if (fs::exists(picture(first)) || fs::exists(picture(first + 1))) ++runs_before;
        }
        for (size_t most = most_runs_before; runs_before > most;) {
          if (most_runs_before.compare_exchange_weak(most, runs_before)) break;
        }
        std::vector<fs::path> rasters;
        for (uint32_t page = run.first; page <= run.last; ++page) {
          rasters.push_back(write_file(picture(page), "x"));
        }
        return rasters;
      },
      [&](const fs::path& raster, uint32_t page) -> Result<void> {
        EXPECT_EQ(raster, picture(page));
        EXPECT_TRUE(fs::exists(raster));
        ++encoded;
        const std::scoped_lock hold(lock);
        encoded_pages.push_back(page);
        return {};
      },
      [&, caller = std::this_thread::get_id()] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(encoded, 0u);
        EXPECT_TRUE(fs::exists(picture(1)) && fs::exists(picture(2)));
      });
  ASSERT_TRUE(outcome) << outcome.error();
  std::ranges::sort(encoded_pages);
  std::vector<uint32_t> every_page(60);
  std::iota(every_page.begin(), every_page.end(), 1u);
  EXPECT_EQ(encoded_pages, every_page);
  EXPECT_LT(most_runs_before, workers) << workers << " workers";
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

// The error of the lowest failing page wins, whether a run's rendering or one of its pages
// failed, and whichever failed first: a run that fails starts no further run, but the runs
// already started, all of earlier pages, finish.
TEST(LookbookPages, TheLowestFailingPageWinsAmongRunsOfPages) {
  struct Case {
    const char* name;
    uint32_t failed_render;  // the run of this page fails to render
    uint32_t failed_page;    // this page fails to encode, a little later
    std::string error;
  };
  const Case cases[] = {
      {"a page before a run that fails", 9, 4, "página 4"},
      {"a run before a page that fails", 3, 9, "pasada de la página 3"},
      {"the first run", 1, 2, "pasada de la página 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Result<void> outcome = render_and_encode_runs(
        split_render_runs({{1, 30, 150}}, 1),
        [&](const RenderRun& run) -> Result<std::vector<fs::path>> {
          if (run.first == c.failed_render) return fail(fmt::format("pasada de la página {}", run.first));
          return std::vector<fs::path>{write_file(dir / fmt::format("page-{:02}.ppm", run.first), "x")};
        },
        [&](const fs::path&, uint32_t page) -> Result<void> {
          if (page != c.failed_page) return {};
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return fail(fmt::format("página {}", page));
        },
        [] {});
    EXPECT_EQ(outcome, fail(c.error));
  }
}

// The application's close removes the export's folder once its page jobs have stopped, and
// waits for that: a job takes no new page once the close has begun, so that a long catalogue
// does not keep the close waiting nor write into a folder on its way out. The close comes from
// one of the jobs, as it would from the close path's thread, with most pages still to go. Run in
// a process of its own: the close is for good.
TEST(LookbookPagesDeathTest, PageJobsTakeNoNewPageOnceTheCloseHasBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto close_midway = [] {
    constexpr size_t pages = 4000;
    std::atomic<size_t> started{0};
    std::atomic<size_t> started_after_close{0};
    std::atomic<bool> closed{false};
    const Result<void> outcome = run_page_jobs(pages, [&](size_t) -> Result<void> {
      if (closed) ++started_after_close;
      if (++started == 40) {
        core::remove_scratch_paths();
        closed = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the page's encoding
      return {};
    });
    // A job already past its check when the close began still runs: one per worker at most.
    const size_t workers = size_t(tbb::this_task_arena::max_concurrency());
    const bool stopped = started_after_close <= workers && !outcome &&
                         outcome.error() == core::closing_text;
    fmt::print(stderr, "{} of {} pages started, {} after the close, {} workers; {}\n",
               started.load(), pages, started_after_close.load(), workers,
               outcome ? "no error" : outcome.error());
    std::_Exit(stopped ? 0 : 1);
  };
  EXPECT_EXIT(close_midway(), testing::ExitedWithCode(0), "");
}

TEST(LookbookPages, RenderingGivesOnePageFileOfTheDocumentSizePerPage) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages{
      pdf_fixtures::photo_page(60, 85, 1, Coding::jpeg, 60, 85),
      pdf_fixtures::photo_page(80, 60, 2, Coding::flate, 85, 60),
      pdf_fixtures::text_page("Solo texto", 60, 85)};
  pdf_fixtures::write_pdf(dir / "mixto.pdf", pages);
  PhaseFolders folders;
  std::vector<std::pair<double, std::string>> progress;
  const PagePhaseInput input = phase_input(dir / "mixto.pdf", folders, false);
  ASSERT_EQ(input.document, (PixelSize{60, 85}));

  const Result<void> made = produce_page_files(
      input, [&](double pct, std::string_view label) { progress.emplace_back(pct, label); });
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(folder_names(folders.pages),
            (std::vector<std::string>{"001.webp", "002.webp", "003.webp"}));
  // The landscape page is stretched to the portrait document's size like the others.
  for (std::string_view name : {"001.webp", "002.webp", "003.webp"}) {
    EXPECT_EQ(webp_size(read_file(folders.pages / name)), std::make_pair(60, 85)) << name;
  }
  EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{
                          {8, "Rasterizando PDF (60×85 px)…"},
                          {12, "Codificando 3 páginas a WebP en paralelo…"}}));
  EXPECT_TRUE(folder_names(folders.raster).empty()) << "each picture goes once its page is encoded";
}

TEST(LookbookPages, OnePagePdfGivesOnePageFile) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::text_page("Portada")};
  pdf_fixtures::write_pdf(dir / "uno.pdf", pages);
  PhaseFolders folders;
  ASSERT_TRUE(produce_page_files(phase_input(dir / "uno.pdf", folders, false), {}));
  EXPECT_EQ(folder_names(folders.pages), (std::vector<std::string>{"001.webp"}));
  EXPECT_EQ(webp_size(read_file(folders.pages / "001.webp")), std::make_pair(1358, 1920));
}

// A picture more for a page than pdftoppm's run over it wrote (pdftoppm pads the page numbers
// of five pages to one digit) stops the export.
TEST(LookbookPages, AnExtraRasterFileIsAnInconsistency) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages(5, pdf_fixtures::text_page("p"));
  pdf_fixtures::write_pdf(dir / "cinco.pdf", pages);
  PhaseFolders folders;
  write_ppm(folders.raster / "page-0001.ppm", 4, 4, 1);
  const Result<void> made = produce_page_files(phase_input(dir / "cinco.pdf", folders, false), {});
  // The first run, over page 1 alone.
  EXPECT_EQ(made.error(),
            "Inconsistencia al rasterizar el PDF: se esperaban 1 páginas y se obtuvieron 2.");
}

TEST(LookbookPages, OriginalsAreTheExtractedBytesOfEachPagesLargestImage) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(64, 90, 1),
                                        pdf_fixtures::photo_page(50, 40, 2, Coding::flate)};
  // Page 1 also carries a smaller JPEG; its big photo is the one to keep.
  pages[0].images.push_back(pdf_fixtures::PlacedImage{
      .pixels = pdf_fixtures::photo_pixels(16, 16, 9), .x = 0.1, .y = 0.1, .width = 0.2, .height = 0.2});
  pdf_fixtures::write_pdf(dir / "fotos.pdf", pages);
  PhaseFolders folders;
  std::vector<std::pair<double, std::string>> progress;
  const Result<void> made =
      produce_page_files(phase_input(dir / "fotos.pdf", folders, true),
                         [&](double pct, std::string_view label) { progress.emplace_back(pct, label); });
  ASSERT_TRUE(made) << made.error();

  EXPECT_EQ(read_file(folders.pages / "001.webp"), pages[0].images[0].jpeg);
  // The deflated photo comes out as the PNG that pdfimages writes for it.
  EXPECT_EQ(read_file(folders.pages / "002.webp"), read_file(folders.raster / "img-002-002.png"));
  EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{
                          {8, "Extrayendo imágenes originales (64×90 px)…"},
                          {12, "Empaquetando 2 imágenes originales…"}}));
}

// "-all" writes a photo's soft mask as a grey PNG beside its JPEG; a detailed mask can be far
// larger than a strongly compressed photo, and must never stand in for it.
TEST(LookbookPages, OriginalsNeverTakeASoftMaskForThePhoto) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(400, 300, 1),
                                        pdf_fixtures::photo_page(400, 300, 2)};
  pdf_fixtures::PlacedImage& masked = pages[0].images[0];
  masked.jpeg = pdf_fixtures::jpeg_bytes(masked.pixels, 10);
  std::mt19937 noise(7);
  masked.soft_mask.resize(size_t{400} * 300);
  for (uint8_t& level : masked.soft_mask) level = static_cast<uint8_t>(noise());
  pdf_fixtures::write_pdf(dir / "mascara.pdf", pages);
  PhaseFolders folders;
  const Result<void> made = produce_page_files(phase_input(dir / "mascara.pdf", folders, true), {});
  ASSERT_TRUE(made) << made.error();

  // The fixture holds the trap: page 1's largest extracted file is its mask.
  ASSERT_EQ(folder_names(folders.raster),
            (std::vector<std::string>{"img-001-000.jpg", "img-001-001.png", "img-002-002.jpg"}));
  ASSERT_GT(fs::file_size(folders.raster / "img-001-001.png"),
            10 * fs::file_size(folders.raster / "img-001-000.jpg"));
  EXPECT_EQ(read_file(folders.pages / "001.webp"), masked.jpeg);
  EXPECT_EQ(read_file(folders.pages / "002.webp"), pages[1].images[0].jpeg);
}

TEST(LookbookPages, OriginalsNameThePageWithoutAnImage) {
  TempDir dir;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(20, 30, 1),
                                        pdf_fixtures::text_page("Índice"),
                                        pdf_fixtures::photo_page(20, 30, 3)};
  pdf_fixtures::write_pdf(dir / "con texto.pdf", pages);
  PhaseFolders folders;
  EXPECT_EQ(produce_page_files(phase_input(dir / "con texto.pdf", folders, true), {}).error(),
            "No se encontró una imagen embebida para la página 2.");

  std::vector<pdf_fixtures::Page> text_only{pdf_fixtures::text_page("Nada")};
  pdf_fixtures::write_pdf(dir / "texto.pdf", text_only);
  PhaseFolders other;
  EXPECT_EQ(produce_page_files(phase_input(dir / "texto.pdf", other, true), {}).error(),
            "El PDF no contiene imágenes embebidas para exportar en calidad original.");
}

}  // namespace
}  // namespace lookbook_export
