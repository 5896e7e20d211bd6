#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "commands/bodies.h"
#include "core/scratch_paths.h"
#include "stills/image_library.h"
#include "stills/lookbook_export.h"
#include "stills/lookbook_pdf.h"
#include "stills/pdf_fixtures.h"
#include "stills/zip_reading.h"
#include "stills/lookbook_checks.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

using pdf_fixtures::Coding;
using testing_support::read_file;
using lookbook_checks::webp_size;
using testing_support::TempDir;
using testing_support::write_file;
using Progress = std::vector<std::pair<double, std::string>>;

// Points the system temporary folder at a folder of the test's own, so that what the export
// leaves there can be seen.
class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder() {
    if (const char* value = std::getenv("TMPDIR")) saved_ = value;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTemporaryFolder() { saved_ ? setenv("TMPDIR", saved_->c_str(), 1) : unsetenv("TMPDIR"); }
  const fs::path& path() const { return dir_.path(); }
  std::vector<fs::path> contents() const {
    return {fs::directory_iterator(dir_.path()), fs::directory_iterator()};
  }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

struct Export {
  Result<std::string> result;
  Progress progress;
  std::vector<fs::path> temporary_during;  // the temporary folder's contents while packaging
};

Export run_export(const ScopedTemporaryFolder& tmp, const fs::path& pdf, const fs::path& zip,
                  uint8_t quality, bool originals) {
  Export run;
  run.result = export_lookbook_package_with_progress(
      pdf.string(), zip.string(), quality, originals, [&](double pct, std::string_view label) {
        run.progress.emplace_back(pct, label);
        if (pct == 95) run.temporary_during = tmp.contents();
      });
  return run;
}

std::vector<std::string> entry_names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.first);
  return names;
}

std::vector<std::string> expected_names(uint32_t pages) {
  std::vector<std::string> names{"manifest.json"};
  for (uint32_t page = 1; page <= pages; ++page) {
    names.push_back(page < 1000 ? fmt::format("pages/{:03}.webp", page)
                                : fmt::format("pages/{}.webp", page));
  }
  return names;
}

// What pdfimages itself writes for the PDF, file name → bytes.
std::map<std::string, std::string> extracted_by_pdfimages(const fs::path& pdf, const fs::path& folder) {
  fs::create_directories(folder);
  const Result<process::RunOutcome> run = process::run_captured(
      {.program = "pdfimages", .args = {"-all", "-p", pdf.string(), (folder / "img").string()}});
  EXPECT_TRUE(run && run->code == 0);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename()] = read_file(entry.path());
  }
  return files;
}

TEST(LookbookExport, RenderedPackageHoldsManifestAndEveryPageAtTheDocumentSize) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::Page> pages{
      pdf_fixtures::photo_page(120, 170, 1, Coding::jpeg, 120, 170),
      pdf_fixtures::photo_page(100, 70, 2, Coding::flate, 170, 120),
      pdf_fixtures::text_page("Contraportada", 120, 170)};
  pdf_fixtures::write_pdf(dir / "Colección Otoño.pdf", pages);
  const fs::path zip = dir / "salida" / "nueva" / "otono.zip";

  const Export run = run_export(tmp, dir / "Colección Otoño.pdf", zip, 90, false);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(*run.result, zip.string());

  const auto entries = zip_reading::entries(zip);
  EXPECT_EQ(entry_names(entries), expected_names(3));
  EXPECT_EQ(entries[0].second,
            "{\n  \"id\": \"coleccion-otono\",\n  \"title\": \"Colección Otoño\",\n"
            "  \"pagesCount\": 3,\n  \"version\": \"1.0\",\n  \"document\": {\n"
            "    \"width\": 120,\n    \"height\": 170,\n    \"aspectRatio\": \"2:3\",\n"
            "    \"orientation\": \"portrait\"\n  },\n  \"settings\": {\n"
            "    \"layout\": \"auto\",\n    \"autoplay\": false,\n"
            "    \"autoplayInterval\": 5000,\n    \"theme\": \"dark\"\n  }\n}");
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(webp_size(entries[i].second), std::make_pair(120, 170)) << entries[i].first;
  }
  EXPECT_EQ(run.progress, (Progress{{2, "Analizando PDF…"},
                                    {8, "Rasterizando PDF (120×170 px)…"},
                                    {12, "Codificando 3 páginas a WebP en paralelo…"},
                                    {87, "Páginas listas"},
                                    {90, "Generando manifest…"},
                                    {95, "Empaquetando ZIP…"}}));

  // The temporary folder was private and unique while it lived, and is gone now.
  ASSERT_EQ(run.temporary_during.size(), 1u);
  const fs::path during = run.temporary_during.front();
  EXPECT_TRUE(during.filename().string().starts_with(fmt::format("quorvex-lookbook-{}-", getpid())))
      << during;
  EXPECT_TRUE(tmp.contents().empty());
  EXPECT_EQ(fs::directory_iterator(zip.parent_path())->path(), zip) << "only the package is left";
}

struct Box {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  uint32_t width() const { return right - left; }
  uint32_t height() const { return bottom - top; }
};

// The smallest box around the pixels for which `matches(r, g, b)` holds.
template <class Matches>
std::optional<Box> bounding_box(const RgbaImage& image, Matches matches) {
  std::optional<Box> box;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
      if (!matches(p[0], p[1], p[2])) continue;
      if (!box) box = Box{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x + 1);
      box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

// Grey, with a red block of `block` × `block` pixels in the top left corner.
pdf_fixtures::RgbPixels grey_with_red_corner(uint32_t width, uint32_t height, uint32_t block) {
  pdf_fixtures::RgbPixels pixels{width, height, std::vector<uint8_t>(size_t{width} * height * 3, 128)};
  for (uint32_t y = 0; y < block; ++y) {
    for (uint32_t x = 0; x < block; ++x) {
      uint8_t* p = &pixels.bytes[(size_t{y} * width + x) * 3];
      p[0] = 230, p[1] = 20, p[2] = 20;
    }
  }
  return pixels;
}

TEST(LookbookExport, QuarterTurnedPagesArePackagedInTheShapeTheyShow) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  const auto red = [](uint8_t r, uint8_t g, uint8_t b) { return r > 160 && g < 90 && b < 90; };
  const auto dark = [](uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g < 60 && b < 60; };

  // A scanner's catalogue: each photo stored upright on a portrait page, every page shown turned
  // by 270 degrees, so the stored top left corner is shown bottom left.
  const pdf_fixtures::PlainPage scanned{.width_pts = 400, .height_pts = 600, .rotate = 270,
                                        .photo = grey_with_red_corner(200, 300, 60)};
  std::vector<pdf_fixtures::PlainPage> scans{scanned, scanned, scanned};
  pdf_fixtures::write_plain_pdf(dir / "escaneo.pdf", scans);
  const Export scan = run_export(tmp, dir / "escaneo.pdf", dir / "escaneo.zip", 90, false);
  ASSERT_TRUE(scan.result) << scan.result.error();
  const auto scan_entries = zip_reading::entries(dir / "escaneo.zip");
  ASSERT_EQ(entry_names(scan_entries), expected_names(3));
  const nlohmann::json manifest = nlohmann::json::parse(scan_entries[0].second);
  EXPECT_EQ(manifest["document"], nlohmann::json::parse(R"({"width": 300, "height": 200,
            "aspectRatio": "3:2", "orientation": "landscape"})"));
  for (size_t i = 1; i < scan_entries.size(); ++i) {
    SCOPED_TRACE(scan_entries[i].first);
    const RgbaImage page = lookbook_checks::webp_pixels(scan_entries[i].second);
    ASSERT_EQ(page.width, 300u);
    ASSERT_EQ(page.height, 200u);
    const std::optional<Box> block = bounding_box(page, red);
    ASSERT_TRUE(block);
    EXPECT_NEAR(block->width(), 60, 3);
    EXPECT_NEAR(block->height(), 60, 3);
    EXPECT_LE(block->left, 2u);
    EXPECT_GE(block->bottom, 198u);
  }

  // An A4 page without images, shown turned by 90 degrees: landscape at the fallback size, and
  // its square stays square (the stored lower left corner is shown top left).
  std::vector<pdf_fixtures::PlainPage> turned{{.rotate = 90, .square_pts = 100}};
  pdf_fixtures::write_plain_pdf(dir / "girado.pdf", turned);
  const Export turn = run_export(tmp, dir / "girado.pdf", dir / "girado.zip", 90, false);
  ASSERT_TRUE(turn.result) << turn.result.error();
  const auto turn_entries = zip_reading::entries(dir / "girado.zip");
  ASSERT_EQ(entry_names(turn_entries), expected_names(1));
  EXPECT_EQ(nlohmann::json::parse(turn_entries[0].second)["document"]["orientation"], "landscape");
  const RgbaImage page = lookbook_checks::webp_pixels(turn_entries[1].second);
  ASSERT_EQ(page.width, 1920u);
  ASSERT_EQ(page.height, 1358u);
  const std::optional<Box> square = bounding_box(page, dark);
  ASSERT_TRUE(square);
  EXPECT_NEAR(square->width(), 228, 4);  // 100 points at 1920 / 841.89 pixels per point
  EXPECT_NEAR(square->height(), 228, 4);
  EXPECT_LT(square->right, 960u);
  EXPECT_LT(square->bottom, 679u);
  EXPECT_TRUE(tmp.contents().empty());
}

// Catalogues as print studios and scanners make them: pages that turn differently, and print
// pages with bleed and marks outside their crop box. Every page comes out as viewers show it, its
// photo's red corner block square and in the corner where it is shown.
TEST(LookbookExport, MixedTurnsAndCropBoxesArePackagedAsViewersShowThem) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  const auto red = [](uint8_t r, uint8_t g, uint8_t b) { return r > 160 && g < 90 && b < 90; };
  const auto dark = [](uint8_t r, uint8_t g, uint8_t b) { return r < 60 && g < 60 && b < 60; };
  enum class Corner { top_left, top_right };
  struct ShownPage {
    pdf_fixtures::PlainPage page;
    Corner corner;  // where the stored top left corner is shown
  };
  // A portrait page with an upright photo, and a landscape page turned to show portrait (stored
  // top left shown top right), each photo filling its page with a red block in its top left.
  const auto upright = [](uint32_t width, uint32_t height, uint32_t block) {
    return ShownPage{{.width_pts = 400, .height_pts = 600, .photo = grey_with_red_corner(width, height, block)},
                     Corner::top_left};
  };
  const auto turned = [](uint32_t width, uint32_t height, uint32_t block) {
    return ShownPage{{.width_pts = 600, .height_pts = 400, .rotate = 90,
                      .photo = grey_with_red_corner(width, height, block)},
                     Corner::top_right};
  };
  const auto print = [](uint32_t width, uint32_t height, uint32_t block) {
    return ShownPage{{.width_pts = 400, .height_pts = 600, .bleed_pts = 30,
                      .photo = grey_with_red_corner(width, height, block)},
                     Corner::top_left};
  };
  struct Case {
    const char* name;
    std::vector<ShownPage> pages;
    uint32_t block;  // the red block's side on every page as packaged
  };
  // Document size 300 × 450 in every case: the largest photo as its own page shows it.
  const Case cases[] = {
      // The largest photo, a scan stored landscape, on the turned page.
      {"upright pages around a turned scan", {upright(200, 300, 40), turned(450, 300, 60), upright(200, 300, 40)}, 60},
      // The turned page first, the largest photos upright after it.
      {"a turned page before upright ones", {turned(300, 200, 40), upright(300, 450, 60), upright(300, 450, 60)}, 60},
      {"print pages with bleed", {print(300, 450, 60), print(300, 450, 60)}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pdf_fixtures::PlainPage> pages;
    for (const ShownPage& shown : c.pages) pages.push_back(shown.page);
    pdf_fixtures::write_plain_pdf(dir / "catalogo.pdf", pages);
    const Export run = run_export(tmp, dir / "catalogo.pdf", dir / "catalogo.zip", 90, false);
    ASSERT_TRUE(run.result) << run.result.error();
    const auto entries = zip_reading::entries(dir / "catalogo.zip");
    ASSERT_EQ(entry_names(entries), expected_names(uint32_t(pages.size())));
    EXPECT_EQ(nlohmann::json::parse(entries[0].second)["document"],
              nlohmann::json::parse(R"({"width": 300, "height": 450, "aspectRatio": "2:3",
                                        "orientation": "portrait"})"));
    for (size_t i = 1; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].first);
      const RgbaImage page = lookbook_checks::webp_pixels(entries[i].second);
      ASSERT_EQ(page.width, 300u);
      ASSERT_EQ(page.height, 450u);
      EXPECT_FALSE(bounding_box(page, dark)) << "the bleed and its marks are cropped away";
      const std::optional<Box> block = bounding_box(page, red);
      ASSERT_TRUE(block);
      EXPECT_NEAR(block->width(), c.block, 3);
      EXPECT_NEAR(block->height(), c.block, 3);
      EXPECT_LE(block->top, 2u);
      if (c.pages[i - 1].corner == Corner::top_left) {
        EXPECT_LE(block->left, 2u);
      } else {
        EXPECT_GE(block->right, 298u);
      }
    }
  }
  EXPECT_TRUE(tmp.contents().empty());
}

// The catalogue written as `pdf` and packaged in the rendering mode at quality 90: its pages, in
// order. None, and a failure, when the export fails or the package does not hold the manifest and
// one page of the document's size for each.
std::vector<RgbaImage> rendered_pages(const ScopedTemporaryFolder& tmp, const fs::path& pdf,
                                      std::vector<pdf_fixtures::Page> catalogue,
                                      PixelSize document) {
  pdf_fixtures::write_pdf(pdf, catalogue);
  const fs::path zip = fs::path(pdf).replace_extension("zip");
  const Export run = run_export(tmp, pdf, zip, 90, false);
  EXPECT_TRUE(run.result) << run.result.error();
  if (!run.result) return {};
  const auto entries = zip_reading::entries(zip);
  EXPECT_EQ(entry_names(entries), expected_names(uint32_t(catalogue.size())));
  std::vector<RgbaImage> pages;
  for (size_t i = 1; i < entries.size(); ++i) {
    pages.push_back(lookbook_checks::webp_pixels(entries[i].second));
    const PixelSize size{pages.back().width, pages.back().height};
    if (size == document) continue;
    ADD_FAILURE() << fmt::format("{} is {}×{} px", entries[i].first, size.width, size.height);
    return {};
  }
  return pages;
}

// The page as a viewer shows it in a thumbnail: pdftoppm on its own at about 400 pixels along the
// page's longer side, brought down to a quarter by the resize that brings the packaged page to
// the same size (pdftoppm's own reduction of a photo to so few pixels filters it differently).
vips::VImage reference_rendering(const fs::path& pdf, uint32_t page, const pdf_fixtures::Page& sides,
                                 const fs::path& folder) {
  const double dpi = 400.0 * 72.0 / std::max(sides.width_pts, sides.height_pts);
  const fs::path out = folder / fmt::format("referencia-{}", page);
  const Result<process::RunOutcome> run = process::run_captured(
      {.program = "pdftoppm",
       .args = {"-png", "-r", fmt::format("{:.3f}", dpi), "-f", std::to_string(page), "-l",
                std::to_string(page), "-cropbox", "-singlefile", pdf.string(), out.string()}});
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
  image_library::start();
  return image_library::to_rgb8(vips::VImage::new_from_file((out.string() + ".png").c_str()))
      .resize(0.25);
}

// Mean colour difference (CIE ΔE 1976, both read as sRGB) between a packaged page, brought to the
// reference's size, and the reference.
double mean_difference_from(const RgbaImage& page, const vips::VImage& reference) {
  const vips::VImage packaged =
      vips::VImage::new_from_memory(const_cast<uint8_t*>(page.pixels.data()), page.pixels.size(),
                                    int(page.width), int(page.height), 4, VIPS_FORMAT_UCHAR)
          .extract_band(0, vips::VImage::option()->set("n", 3))
          .resize(double(reference.width()) / page.width,
                  vips::VImage::option()->set("vscale", double(reference.height()) / page.height));
  const auto lab = [](const vips::VImage& image) {
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .icc_import(vips::VImage::option()->set("input_profile", "srgb"));
  };
  return lab(packaged).dE76(lab(reference)).avg();
}

// Catalogues whose first page is small and a later one a large scan. Rendered at the first page's
// resolution the scan would pass what Poppler can allocate, and pdftoppm would write a 1 × 1
// picture for it; every page is packaged at the document's size and looks like the page.
TEST(LookbookExport, ASmallFirstPageBeforeALargeScanLeavesNoPageBlank) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  struct Case {
    const char* name;
    std::vector<pdf_fixtures::Page> pages;
  };
  // An A4 page scanned at 150 dpi.
  const auto scan = [](uint32_t seed) { return pdf_fixtures::photo_page(1240, 1754, seed); };
  const Case cases[] = {
      {"a 10 pt page 1 and an A4 scan on page 2",
       {pdf_fixtures::photo_page(200, 200, 1, Coding::jpeg, 10, 10), scan(2)}},
      {"a 36 pt square page 1 and A4 scans after it",
       {pdf_fixtures::photo_page(200, 200, 3, Coding::jpeg, 36, 36), scan(4), scan(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RgbaImage> packaged =
        rendered_pages(tmp, dir / "catalogo.pdf", c.pages, {1240, 1754});
    ASSERT_EQ(packaged.size(), c.pages.size());
    for (uint32_t page = 1; page <= packaged.size(); ++page) {
      SCOPED_TRACE(page);
      const vips::VImage reference =
          reference_rendering(dir / "catalogo.pdf", page, c.pages[page - 1], dir.path());
      EXPECT_LT(mean_difference_from(packaged[page - 1], reference), 3.0);
    }
  }
  EXPECT_TRUE(tmp.contents().empty());
}

// The page as an independent rendering shows it at the document's size: pdftoppm on its own at
// 300 dpi (as PPM, far quicker to write than PNG), brought down by libvips' own resize.
vips::VImage rendering_at_300_dpi(const fs::path& pdf, uint32_t page, PixelSize document,
                                  const fs::path& folder) {
  const fs::path out = folder / fmt::format("referencia-300-{}", page);
  const Result<process::RunOutcome> run = process::run_captured(
      {.program = "pdftoppm",
       .args = {"-r", "300", "-f", std::to_string(page), "-l", std::to_string(page), "-cropbox",
                "-singlefile", pdf.string(), out.string()}});
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
  image_library::start();
  const vips::VImage rendered =
      image_library::to_rgb8(vips::VImage::new_from_file((out.string() + ".ppm").c_str()));
  return rendered.resize(double(document.width) / rendered.width(),
                         vips::VImage::option()->set("vscale",
                                                     double(document.height) / rendered.height()));
}

// Peak signal-to-noise ratio in dB of a packaged page against a reference of the same size, over
// red, green and blue.
double psnr(const RgbaImage& page, const vips::VImage& reference) {
  const vips::VImage packaged =
      vips::VImage::new_from_memory(const_cast<uint8_t*>(page.pixels.data()), page.pixels.size(),
                                    int(page.width), int(page.height), 4, VIPS_FORMAT_UCHAR)
          .extract_band(0, vips::VImage::option()->set("n", 3));
  const vips::VImage difference =
      packaged.cast(VIPS_FORMAT_FLOAT) - reference.cast(VIPS_FORMAT_FLOAT);
  return 10 * std::log10(255.0 * 255.0 / (difference * difference).avg());
}

// A catalogue of A4 pages among A3 ones, the document as large as the first A3 page's photo.
// Each A4 page holds a photo finer than the document keeps, across part of the page. Rendered
// straight at the document's size, pdftoppm's thinning of it distorts its detail: 23.9 and
// 19.7 dB against pdftoppm's own rendering at 300 dpi. At 1.41 times that size (as one
// resolution for every page gave them behind an A5 first page) 27.6 and 27.3 dB; at twice, 30.5
// and 32.6 dB. The A3 pages, whose photos the document keeps whole or enlarges, are only sized
// here. The photos are striped, without grain.
TEST(LookbookExport, A4PagesAmongLargerOnesMatchAnIndependentRendering) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  const auto a3 = [](uint32_t width, uint32_t height) {
    pdf_fixtures::Page page{.width_pts = 841.89, .height_pts = 1190.55};
    page.images.push_back({.pixels = pdf_fixtures::striped_pixels(width, height),
                           .coding = Coding::flate});
    return page;
  };
  // Pages 2 and 3: 700 × 990 pixels over 60 % and 70 % of the page, 141 and 121 dpi, where the
  // document keeps 103.
  const auto a4 = [](double x, double y, double side) {
    pdf_fixtures::Page page;
    page.images.push_back({.pixels = pdf_fixtures::striped_pixels(700, 990),
                           .coding = Coding::flate, .x = x, .y = y, .width = side, .height = side});
    return page;
  };
  const std::vector<pdf_fixtures::Page> pages{a3(848, 1200), a4(0.2, 0.2, 0.6),
                                              a4(0, 0.1, 0.7), a3(600, 848)};
  const std::vector<RgbaImage> packaged =
      rendered_pages(tmp, dir / "catalogo.pdf", pages, {848, 1200});
  ASSERT_EQ(packaged.size(), pages.size());
  for (uint32_t page = 2; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const vips::VImage reference =
        rendering_at_300_dpi(dir / "catalogo.pdf", page, {848, 1200}, dir.path());
    EXPECT_GT(psnr(packaged[page - 1], reference), 29.0);
  }
  EXPECT_TRUE(tmp.contents().empty());
}

// A page Poppler cannot render large enough for the document is refused, never packaged as a
// blank: an image that declares 60000 × 60000 pixels makes the document that large.
TEST(LookbookExport, APageTooLargeForPopplerIsRefused) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::PlainPage> pages{
      {.photo = {60000, 60000, {}},
       .photo_jpeg = pdf_fixtures::jpeg_bytes(pdf_fixtures::photo_pixels(60, 60, 1))}};
  pdf_fixtures::write_plain_pdf(dir / "enorme.pdf", pages);
  const Export run = run_export(tmp, dir / "enorme.pdf", dir / "enorme.zip", 90, false);
  EXPECT_EQ(run.result.error(),
            "No se pudo rasterizar la página 1 del PDF a 60008×84868 px: pdftoppm entregó una "
            "imagen de 1×1 px.");
  EXPECT_FALSE(fs::exists(dir / "enorme.zip"));
  EXPECT_TRUE(tmp.contents().empty());
}

// The application's close during the page phase (a window closed, a session ending): the pages
// stop, the export answers the close's text and leaves no package, and the close, which waits
// for the export to let its folder go, finds it removed. Run in a process of its own: the close
// is for good.
TEST(LookbookExportDeathTest, TheCloseStopsThePagesAndLeavesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Whether the export stopped as it should; its folders are gone when it returns.
  const auto stops_at_the_close = [] {
    TempDir dir;
    ScopedTemporaryFolder tmp;
    pdf_fixtures::write_pdf(dir / "catalogo.pdf", 24, [](uint32_t index) {
      return pdf_fixtures::photo_page(60, 85, index, Coding::jpeg, 60, 85);
    });
    std::thread close;
    const Result<std::string> result = export_lookbook_package_with_progress(
        (dir / "catalogo.pdf").string(), (dir / "catalogo.zip").string(), 90, false,
        [&close](double pct, std::string_view) {
          if (pct != 12) return;  // the pages are rendered, their encoding is next
          close = std::thread(core::remove_scratch_paths);
          if (!testing_support::wait_for(core::closing)) std::_Exit(3);
        });
    if (close.joinable()) close.join();
    fmt::print(stderr, "{}\n", result ? "packaged" : result.error());
    return !result && result.error() == core::closing_text && !fs::exists(dir / "catalogo.zip") &&
           tmp.contents().empty();
  };
  EXPECT_EXIT(std::_Exit(stops_at_the_close() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(LookbookExport, AnInlineImageBesideThePhotoLeavesThePhotoAsThePage) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  // A small logo written into the page's content, beside each page's photo.
  std::vector<pdf_fixtures::PlainPage> pages{
      {.photo = pdf_fixtures::photo_pixels(90, 120, 1),
       .inline_image = grey_with_red_corner(12, 8, 4)},
      {.photo = pdf_fixtures::photo_pixels(80, 110, 2)},
      {.photo = pdf_fixtures::photo_pixels(60, 90, 3),
       .inline_image = grey_with_red_corner(6, 6, 2)}};
  pdf_fixtures::write_plain_pdf(dir / "logo.pdf", pages);

  const Export run = run_export(tmp, dir / "logo.pdf", dir / "logo.zip", 90, true);
  ASSERT_TRUE(run.result) << run.result.error();
  const auto entries = zip_reading::entries(dir / "logo.zip");
  ASSERT_EQ(entry_names(entries), expected_names(3));
  for (size_t page = 1; page <= pages.size(); ++page) {
    EXPECT_EQ(entries[page].second, pages[page - 1].photo_jpeg) << page;
  }
  EXPECT_EQ(run.progress[1],
            (std::pair<double, std::string>{8, "Extrayendo imágenes originales (90×120 px)…"}));
  EXPECT_TRUE(tmp.contents().empty());
}

TEST(LookbookExport, TheTemporaryFolderIsPrivate) {
  Result<ExportFolder> first = ExportFolder::create();
  Result<ExportFolder> second = ExportFolder::create();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  struct stat info {};
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const fs::path gone = first->path();
  write_file(gone / "pages" / "001.webp", "x");
  { ExportFolder moved = std::move(*first); }
  EXPECT_FALSE(fs::exists(gone));
}

TEST(LookbookExport, OriginalPackageCarriesTheExtractedBytes) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(90, 120, 1),
                                        pdf_fixtures::photo_page(70, 50, 2, Coding::flate),
                                        pdf_fixtures::photo_page(40, 60, 3)};
  pdf_fixtures::write_pdf(dir / "originales.pdf", pages);

  const Export run = run_export(tmp, dir / "originales.pdf", dir / "o.zip", 90, true);
  ASSERT_TRUE(run.result) << run.result.error();
  const auto entries = zip_reading::entries(dir / "o.zip");
  EXPECT_EQ(entry_names(entries), expected_names(3));

  const auto extracted = extracted_by_pdfimages(dir / "originales.pdf", dir / "extraidas");
  EXPECT_EQ(entries[1].second, extracted.at("img-001-000.jpg"));
  EXPECT_EQ(entries[1].second, pages[0].images[0].jpeg);
  EXPECT_EQ(entries[2].second, extracted.at("img-002-001.png"));
  EXPECT_EQ(entries[3].second, extracted.at("img-003-002.jpg"));
  EXPECT_EQ(run.progress[1], (std::pair<double, std::string>{8, "Extrayendo imágenes originales (90×120 px)…"}));
  EXPECT_EQ(run.progress[2], (std::pair<double, std::string>{12, "Empaquetando 3 imágenes originales…"}));
  EXPECT_TRUE(tmp.contents().empty());
}

TEST(LookbookExport, AFailedExportLeavesNothingBehind) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(30, 40, 1),
                                        pdf_fixtures::text_page("Sin fotos")};
  pdf_fixtures::write_pdf(dir / "mitad.pdf", pages);
  const fs::path previous = write_file(dir / "previo.zip", "paquete anterior");

  const Export over_previous = run_export(tmp, dir / "mitad.pdf", previous, 90, true);
  EXPECT_EQ(over_previous.result.error(), "No se encontró una imagen embebida para la página 2.");
  EXPECT_EQ(read_file(previous), "paquete anterior");

  const Export fresh = run_export(tmp, dir / "mitad.pdf", dir / "nuevo.zip", 90, true);
  EXPECT_FALSE(fresh.result);
  EXPECT_FALSE(fs::exists(dir / "nuevo.zip"));
  EXPECT_EQ(fresh.progress.back().first, 8);
  EXPECT_TRUE(tmp.contents().empty());

  write_file(dir / "roto.pdf", "%PDF-1.4 roto");
  const Export broken = run_export(tmp, dir / "roto.pdf", dir / "roto.zip", 90, false);
  EXPECT_TRUE(broken.result.error().starts_with("No se pudo analizar el PDF:\n"));
  EXPECT_FALSE(fs::exists(dir / "roto.zip"));
  EXPECT_TRUE(tmp.contents().empty());
}

TEST(LookbookExport, QualityIsClampedToOneToHundred) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(64, 90, 7, Coding::jpeg, 64, 90)};
  pdf_fixtures::write_pdf(dir / "q.pdf", pages);
  const auto page_bytes = [&](uint8_t quality) {
    const fs::path zip = dir / fmt::format("q{}.zip", quality);
    const Export run = run_export(tmp, dir / "q.pdf", zip, quality, false);
    EXPECT_TRUE(run.result) << run.result.error();
    return zip_reading::entries(zip).at(1).second;
  };
  EXPECT_EQ(page_bytes(0), page_bytes(1));
  EXPECT_EQ(page_bytes(255), page_bytes(100));
  EXPECT_LT(page_bytes(1).size(), page_bytes(100).size());
}

TEST(LookbookExport, ThousandAndOnePagesKeepTheirOrder) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<pdf_fixtures::Page> pages;
  for (uint32_t page = 1; page <= 1001; ++page) {
    pages.push_back(pdf_fixtures::photo_page(8, 8, page, Coding::jpeg, 24, 24));
  }
  pdf_fixtures::write_pdf(dir / "mil.pdf", pages);

  const Export originals = run_export(tmp, dir / "mil.pdf", dir / "originales.zip", 90, true);
  ASSERT_TRUE(originals.result) << originals.result.error();
  const auto copied = zip_reading::entries(dir / "originales.zip");
  ASSERT_EQ(entry_names(copied), expected_names(1001));
  for (uint32_t page : {1u, 999u, 1000u, 1001u}) {
    EXPECT_EQ(copied[page].second, pages[page - 1].images[0].jpeg) << page;
  }

  const Export rendered = run_export(tmp, dir / "mil.pdf", dir / "paginas.zip", 90, false);
  ASSERT_TRUE(rendered.result) << rendered.result.error();
  const auto encoded = zip_reading::entries(dir / "paginas.zip");
  ASSERT_EQ(entry_names(encoded), expected_names(1001));
  EXPECT_EQ(webp_size(encoded[1001].second), std::make_pair(8, 8));
  EXPECT_TRUE(tmp.contents().empty());
}

TEST(LookbookExport, CommandChecksTheInputAndItsJobReportsToThePage) {
  TempDir dir;
  ScopedTemporaryFolder tmp;
  std::vector<std::string> events;
  AppHandle app;
  app.emit = [&](std::string_view event, const std::string& payload) {
    events.push_back(std::string(event) + " " + payload);
  };

  ExportLookbookPackageArgs args{.input_path = dir.path().string(),
                                 .output_path = (dir / "x.zip").string(),
                                 .image_quality = 90,
                                 .use_original_images = false};
  EXPECT_EQ(command_bodies::export_lookbook_package(app, args).error(),
            "No se encontró el archivo de entrada: " + dir.path().string());

  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::text_page("Uno")};
  pdf_fixtures::write_pdf(dir / "uno.pdf", pages);
  args.input_path = (dir / "uno.pdf").string();
  Result<commands::Job> job = command_bodies::export_lookbook_package(app, args);
  ASSERT_TRUE(job) << job.error();
  EXPECT_TRUE(events.empty()) << "the checks send nothing";
  const Result<nlohmann::ordered_json> answer = (*job)();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nlohmann::ordered_json(args.output_path));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), R"(export-progress {"pct":2.0,"label":"Preparando Lookbook Package…"})");
  EXPECT_EQ(events.back(), R"(export-progress {"pct":100.0,"label":"Listo"})");
}

}  // namespace
}  // namespace lookbook_export
