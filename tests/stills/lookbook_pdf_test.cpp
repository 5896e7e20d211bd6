/*
 * Checks the lookbook PDF reader at two levels: parsers fed hand-written pdfinfo and image-listing
 * text, and probes of real documents written into a temporary folder with pdf_fixtures. The parser
 * cases pin page count, page size, quarter turns, per-page ranges and the exact error texts. The
 * probe cases pin pixel size, aspect, orientation and id. The probe and tool tests run the Poppler
 * tools that resolve_poppler_tool finds, so those tools must be installed, and the last test
 * checks that probe errors reach command_bodies.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/bodies.h"
#include "stills/lookbook_pdf.h"
#include "stills/pdf_fixtures.h"
#include "support/temp_dir.h"

namespace lookbook_export {
namespace {

using pdf_fixtures::Coding;
using testing_support::TempDir;

// Wraps the case's lines in the fields pdfinfo prints around them, so each case varies only its
// Pages and Page size lines; size_lines carries its own newlines and may be empty, which leaves no
// size line at all.
std::string pdfinfo_text(std::string_view pages_line, std::string_view size_lines) {
  return "Title:           x\n" + std::string(pages_line) + "\nEncrypted:       no\n" +
         std::string(size_lines) + "Page rot:        0\n";
}

TEST(LookbookPdf, ReadsPageCountAndSizeFromPdfinfo) {
  struct Case {
    std::string_view pages_line;
    std::string_view size_lines;
    Result<PdfPageInfo> expected;
  };
  // Accepted: a leading plus, a multiplication sign, CRLF endings, a size line without pts, and a
  // later readable size line after an unreadable or zero one (30x40x50 still gives 30 by 40).
  // Rejected: zero pages, trailing words, a bare plus, and 4294967296, one past the 32-bit range.
  // A lowercase pages line counts as no pages line, and no readable size line gives the size
  // error.
  const Case cases[] = {
      {"Pages:           12", "Page size:       595.276 x 841.89 pts (A4)\n",
       PdfPageInfo{12, 595.276, 841.89}},
      {"Pages:           +12", "Page size:       612 × 792 pts (letter)\r\n",
       PdfPageInfo{12, 612, 792}},
      {"Pages:  3", "Page size: bad x 1 pts\nPage size: 10 x 20\n", PdfPageInfo{3, 10, 20}},
      {"Pages:  3", "Page size: 0 x 20 pts\nPage size: 30x40x50 pts\n", PdfPageInfo{3, 30, 40}},
      {"Pages:           0", "Page size: 1 x 1 pts\n", fail("El PDF no contiene páginas.")},
      {"Pages:           12 hojas", "Page size: 1 x 1 pts\n",
       fail("No se pudo leer el número de páginas del PDF.")},
      {"Pages:           +", "", fail("No se pudo leer el número de páginas del PDF.")},
      {"Pages:           4294967296", "", fail("No se pudo leer el número de páginas del PDF.")},
      {"pages: 3", "Page size: 1 x 1 pts\n",
       fail("No se pudo determinar el número de páginas del PDF.")},
      {"Pages: 3", "Page size: 595 pts\nPage size: -1 x 2 pts\n",
       fail("No se pudo leer el tamaño de página del PDF.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages_line);
    const Result<PdfPageInfo> info = parse_pdf_info(pdfinfo_text(c.pages_line, c.size_lines));
    // Success is compared first so that error() and -> below are only used on the alternative each
    // result holds; an unexpected failure streams the reader's message into the report.
    ASSERT_EQ(info.has_value(), c.expected.has_value()) << (info ? "" : info.error());
    if (!info) {
      EXPECT_EQ(info.error(), c.expected.error());
      continue;
    }
    EXPECT_EQ(info->pages, c.expected->pages);
    EXPECT_DOUBLE_EQ(info->width_pts, c.expected->width_pts);
    EXPECT_DOUBLE_EQ(info->height_pts, c.expected->height_pts);
  }
}

TEST(LookbookPdf, AQuarterTurnedPageIsReadWithItsShownSides) {
  struct Case {
    std::string_view rotation_line;
    double width_pts, height_pts;
    bool quarter_turned;
  };
  // 90 and 270 swap the stored A4 sides and set quarter_turned; 180, 0, an unreadable angle and a
  // missing line keep the sides as stored.
  const Case cases[] = {
      {"Page rot:        90\n", 841.89, 595.276, true},
      {"Page rot:        270\r\n", 841.89, 595.276, true},
      {"Page rot:        180\n", 595.276, 841.89, false},
      {"Page rot:        0\n", 595.276, 841.89, false},
      {"Page rot:        noventa\n", 595.276, 841.89, false},
      {"", 595.276, 841.89, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation_line);
    const Result<PdfPageInfo> info =
        parse_pdf_info("Pages:           2\nPage size:       595.276 x 841.89 pts (A4)\n" +
                       std::string(c.rotation_line) + "File size:       7977 bytes\n");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->pages, 2u);
    EXPECT_DOUBLE_EQ(info->width_pts, c.width_pts);
    EXPECT_DOUBLE_EQ(info->height_pts, c.height_pts);
    EXPECT_EQ(info->quarter_turned, c.quarter_turned);
  }
}

TEST(LookbookPdf, APageOfARangeIsReadWithItsOwnTurn) {
  // What `pdfinfo -f 7 -l 7` prints around its page lines.
  const auto output = [](std::string_view rotation_line) {
    return "Pages:           12\nEncrypted:       no\nPage    7 size:  841.89 x 595.276 pts (A4)\n" +
           std::string(rotation_line) + "File size:       7977 bytes\n";
  };
  struct Case {
    std::string_view rotation_line;
    bool quarter_turned;
  };
  // Only a rot line numbered with the asked page counts: page 17's line and the unnumbered
  // first-page line give false even at 90.
  const Case cases[] = {
      {"Page    7 rot:   90\n", true},
      {"Page    7 rot:   270\r\n", true},
      {"Page    7 rot:   180\n", false},
      {"Page    7 rot:   0\n", false},
      {"Page   17 rot:   90\n", false},  // another page's line
      {"Page rot:        90\n", false},  // the first page's, printed without a range
      {"Page    7 rot:   noventa\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation_line);
    EXPECT_EQ(listed_page_quarter_turned(output(c.rotation_line), 7), c.quarter_turned);
  }
}

TEST(LookbookPdf, EveryPageOfARangeIsReadAsShown) {
  // What `pdfinfo -f 1 -l 5` prints: page 3 turned, page 4's size unreadable, page 5 not listed,
  // and a line of a page outside the range.
  const std::string output =
      "Pages:           5\nEncrypted:       no\n"
      "Page    1 size:  10 x 10 pts\nPage    1 rot:   0\n"
      "Page    2 size:  595.276 x 841.89 pts (A4)\r\nPage    2 rot:   180\r\n"
      "Page    3 size:  595.276 x 841.89 pts (A4)\nPage    3 rot:   270\n"
      "Page    4 size:  ancho x alto pts\nPage    4 rot:   90\n"
      "Page   12 size:  1 x 1 pts\n"
      "File size:       7977 bytes\n";
  // The third argument is used for any page whose size is unreadable or unlisted, so pages 4 and 5
  // get 36 by 72, and page 4's turn of 90 is not applied to it. Page 3's 270 swaps its A4 sides,
  // page 2's 180 does not, and the page 12 line outside the range is ignored.
  EXPECT_EQ(parse_page_sides(output, 5, {36, 72}),
            (std::vector<PageSides>{{10, 10}, {595.276, 841.89}, {841.89, 595.276}, {36, 72}, {36, 72}}));
}

TEST(LookbookPdf, LargestListedImageWinsLaterRowsOnTies) {
  const std::string listing =
      "page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n"
      "--------------------------------------------------------------------------------------------\n"
      "   1     0 image    1000  3000  rgb     3   8  jpeg   no         7  0    72    72  10K 1%\n"
      "   2     1 image    3000  1000  rgb     3   8  jpeg   no         9  0    72    72  10K 1%\n"
      "   x     2 image    9000  9000  rgb     3   8  jpeg   no         9  0    72    72  10K 1%\n"
      "   3     3 image      40\n"
      "\n";
  // Pages 1 and 2 tie at 3,000,000 pixels and the later row wins; the 9000 by 9000 row, whose page
  // column reads x, and the short row are not chosen.
  EXPECT_EQ(largest_listed_image(listing),
            (ListedImage{.page = 2, .number = 1, .type = "image", .width = 3000, .height = 1000}));
  // A header and rule with no rows give no image at all rather than a zero size.
  EXPECT_EQ(largest_listed_image("page num\n---\n"), std::nullopt);
}

TEST(LookbookPdf, OnlyPicturesSetThePixelSizeInlineOnesIncluded) {
  const std::string listing =
      "page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n"
      "--------------------------------------------------------------------------------------------\n"
      "   1     0 image     400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%\n"
      "   1     1 smask    1600  1200  gray    1   8  image  yes        7  0   192   104  117K 100%\n"
      "   2     2 stencil  2000  2000  -       1   1  image  no        12  0    72    72   32B 100%\n"
      "   2     3 mask     2000  2000  -       1   1  image  no        13  0    72    72   32B 100%\n";
  // The smask, stencil and mask rows are larger, but only rows typed image count, so 400 by 300
  // wins.
  EXPECT_EQ(largest_listed_image(listing),
            (ListedImage{.page = 1, .number = 0, .type = "image", .width = 400, .height = 300}));
  // An inline image's row has [inline] where the object numbers go and is still read; at 500 by
  // 500 it outgrows 400 by 300.
  EXPECT_EQ(largest_listed_image(listing +
                                 "   3     4 image     500   500  rgb     3   8  image  no   [inline]      14    14    0B 0.0%\n"),
            (ListedImage{.page = 3, .number = 4, .type = "image", .width = 500, .height = 500}));
}

TEST(LookbookPdf, FallbackGivesTheLongerSide1920) {
  // The longer side becomes 1920 and the other keeps the ratio, rounded: 1920 × 595.276 / 841.89 ≈
  // 1357.6 gives 1358, and 1920 × 612 / 792 ≈ 1483.6 gives 1484.
  EXPECT_EQ(fallback_pixel_dimensions(595.276, 841.89), (PixelSize{1358, 1920}));
  EXPECT_EQ(fallback_pixel_dimensions(841.89, 595.276), (PixelSize{1920, 1358}));
  EXPECT_EQ(fallback_pixel_dimensions(612, 792), (PixelSize{1484, 1920}));
  EXPECT_EQ(fallback_pixel_dimensions(500, 500), (PixelSize{1920, 1920}));
  // 1920 / 100000 ≈ 0.02 would round to zero; the expected 1 keeps each side at least one pixel.
  EXPECT_EQ(fallback_pixel_dimensions(1, 100000), (PixelSize{1, 1920}));
}

TEST(LookbookPdf, FindsTheSystemToolsAndNamesAMissingOne) {
  const Result<std::filesystem::path> pdfinfo = resolve_poppler_tool("pdfinfo");
  ASSERT_TRUE(pdfinfo) << pdfinfo.error();
  EXPECT_TRUE(names_regular_file(*pdfinfo));
  EXPECT_EQ(resolve_poppler_tool("pdfnothing").error(),
            "No se encontró pdfnothing. Instala Poppler (brew install poppler) para exportar "
            "Lookbook Package.");
}

void expect_two_page_probe(const std::filesystem::path& pdf, PixelSize size,
                           std::string_view aspect, std::string_view orientation) {
  // An ASSERT failing here ends only this helper, not the calling test's loop.
  const Result<PdfDocumentProbe> probe = probe_pdf_document(pdf.string());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->pages_count, 2u);
  EXPECT_EQ((PixelSize{probe->width, probe->height}), size);
  EXPECT_EQ(probe->aspect_ratio, aspect);
  EXPECT_EQ(probe->orientation, orientation);
}

TEST(LookbookPdf, ProbesRealDocumentsOfTheCommonSizes) {
  TempDir dir;
  struct Case {
    std::string_view name;
    double width_pts, height_pts;
    PixelSize size;
    std::string_view aspect, orientation;
  };
  const Case cases[] = {
      {"A4 vertical.pdf", pdf_fixtures::a4_width_pts, pdf_fixtures::a4_height_pts, {1358, 1920},
       "2:3", "portrait"},
      {"A4 apaisado.pdf", pdf_fixtures::a4_height_pts, pdf_fixtures::a4_width_pts, {1920, 1358},
       "960:679", "landscape"},
      {"Carta.pdf", 612, 792, {1484, 1920}, "3:4", "portrait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second page is always default A4, yet the Letter case expects 1484 by 1920, so the
    // probed size follows the first page.
    std::vector<pdf_fixtures::Page> pages{pdf_fixtures::text_page("Hola", c.width_pts, c.height_pts),
                                          pdf_fixtures::text_page("Adiós")};
    pdf_fixtures::write_pdf(dir / c.name, pages);
    expect_two_page_probe(dir / c.name, c.size, c.aspect, c.orientation);
  }
}

TEST(LookbookPdf, EmbeddedImagesGiveThePixelSize) {
  TempDir dir;
  // Areas are 4800, 4800 and 3600, and the expected 120 by 40 is the second of the tied pair, so a
  // Flate image counts as well as a JPEG one.
  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(40, 120, 1),
                                        pdf_fixtures::photo_page(120, 40, 2, Coding::flate),
                                        pdf_fixtures::photo_page(60, 60, 3)};
  pdf_fixtures::write_pdf(dir / "fotos.pdf", pages);
  const Result<PdfDocumentProbe> probe = probe_pdf_document((dir / "fotos.pdf").string());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ((PixelSize{probe->width, probe->height}), (PixelSize{120, 40}));
  // Portrait follows the A4 pages, not the 120 by 40 pixels; the id is the file name without .pdf.
  EXPECT_EQ(probe->orientation, "portrait");
  EXPECT_EQ(probe->id, "fotos");
}

TEST(LookbookPdf, QuarterTurnedDocumentsAreProbedAsShown) {
  TempDir dir;
  struct Case {
    std::string_view name;
    pdf_fixtures::PlainPage page;
    PixelSize size;
    std::string_view aspect, orientation;
  };
  // A scanner's page: the photo stored upright on a portrait page that is shown turned.
  const Case cases[] = {
      {"escaneo.pdf", {.width_pts = 400, .height_pts = 600, .rotate = 270,
                       .photo = pdf_fixtures::photo_pixels(200, 300, 1)},
       {300, 200}, "3:2", "landscape"},
      {"A4 girado.pdf", {.rotate = 90, .square_pts = 100}, {1920, 1358}, "960:679", "landscape"},
      {"A4 del revés.pdf", {.rotate = 180, .square_pts = 100}, {1358, 1920}, "2:3", "portrait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its page twice because the helper expects two pages. The scanned 200 by 300
    // photo on a 400 by 600 page turned by 270 is expected as 300 by 200, and the square-only
    // pages fall back to A4's 1358 by 1920, swapped by 90 and kept by 180.
    std::vector<pdf_fixtures::PlainPage> pages{c.page, c.page};
    pdf_fixtures::write_plain_pdf(dir / c.name, pages);
    expect_two_page_probe(dir / c.name, c.size, c.aspect, c.orientation);
  }
}

TEST(LookbookPdf, ProbeFailuresReachTheCommands) {
  TempDir dir;
  testing_support::write_file(dir / "roto.pdf", "%PDF-1.4\nesto no es un PDF\n");
  const Result<nlohmann::ordered_json> broken =
      command_bodies::probe_pdf_document({(dir / "roto.pdf").string()});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("No se pudo analizar el PDF:\n")) << broken.error();

  // A folder path gets the same missing-input message as a path that does not exist.
  EXPECT_EQ(command_bodies::probe_pdf_pages({dir.path().string()}).error(),
            "No se encontró el archivo de entrada: " + dir.path().string());
  EXPECT_EQ(command_bodies::probe_pdf_document({"/no/existe.pdf"}).error(),
            "No se encontró el archivo de entrada: /no/existe.pdf");

  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::text_page("a"), pdf_fixtures::text_page("b"),
                                        pdf_fixtures::text_page("c")};
  pdf_fixtures::write_pdf(dir / "tres.pdf", pages);
  // probe_pdf_pages answers with the bare page count as JSON.
  EXPECT_EQ(command_bodies::probe_pdf_pages({(dir / "tres.pdf").string()}), nlohmann::ordered_json(3));
}

}  // namespace
}  // namespace lookbook_export
