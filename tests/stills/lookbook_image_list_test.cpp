/*
 * Checks how the export reads the image listing printed by the Poppler pdfimages tool and how it
 * uses that listing to pick extracted files. parse_image_list must see the exact two-line header
 * and then rows whose first five columns are page, image number, type, width and height. Any other
 * input is rejected with an error that quotes the first bad line and gives its number, counting
 * from 1. keep_listed_pictures cuts an index of extracted paths per page down to the files that
 * the listing marks as type image on that same page. embedded_image_name splits an extracted file
 * name into those two numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stills/lookbook_image_list.h"
#include "stills/lookbook_pages.h"
#include "stills/lookbook_pdf.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

constexpr std::string_view header =
    "page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n"
    "--------------------------------------------------------------------------------------------\n";

// Rows are padded with leading spaces. Page 1000 and number 2041 show that values are not limited
// to three digits.
TEST(LookbookImageList, RowsGiveThePageNumberAndTypeOfEachImage) {
  const std::string output = std::string(header) +
                             "   1     0 image     400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%\n"
                             "   1     1 smask     400   300  gray    1   8  image  yes        7  0    48    26  117K 100%\n"
                             "1000  2041 stencil    16    16  -       1   1  image  no        12  0    72    72   32B 100%\n";
  const Result<std::vector<ListedImage>> listing = parse_image_list(output);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(*listing, (std::vector<ListedImage>{{1, 0, "image", 400, 300},
                                                {1, 1, "smask", 400, 300},
                                                {1000, 2041, "stencil", 16, 16}}));
  // A header with no rows gives an empty list, not an error, and the single final newline of the
  // first listing is accepted.
  EXPECT_EQ(parse_image_list(header), std::vector<ListedImage>{});
}

TEST(LookbookImageList, RowsAreReadWhateverTheirObjectIdSays) {
  // An image written into the page's content has no object of its own; an object number of
  // 100000 and up is printed as "[none]". Only the first five columns are read.
  const std::string output = std::string(header) +
                             "   1     0 image     800   600  rgb     3   8  jpeg   no        10  0   144   144 40.1K 2.8%\n"
                             "   1     1 image       8     8  rgb     3   8  image  no   [inline]      16    16    0B 0.0%\n"
                             "   2     2 smask     800   600  gray    1   8  image  no   [none]       144   144  2K 0.4%\n"
                             "   2     3 image      40    30  rgb     3   8  image  no        12  0    72    72  3406B\n"
                             "   3     4 image      40    30  rgb     3   8  image  no        12  0    72    72 3406B 0.9% otra\n";
  // The second row has [inline] where the object and generation numbers would be, the fourth lacks
  // a ratio, and the fifth carries an extra word. Each row still yields its first five columns.
  const Result<std::vector<ListedImage>> listing = parse_image_list(output);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(*listing, (std::vector<ListedImage>{{1, 0, "image", 800, 600},
                                                {1, 1, "image", 8, 8},
                                                {2, 2, "smask", 800, 600},
                                                {2, 3, "image", 40, 30},
                                                {3, 4, "image", 40, 30}}));
}

// Each case pairs bad input with the exact message. The text after the colon is the offending line
// without its newline, and it is empty when that line is empty.
TEST(LookbookImageList, AListingInAnyOtherFormEndsTheExport) {
  const std::string row = "   1     0 image     400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%";
  struct Case {
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"", "No se pudo interpretar la lista de imágenes del PDF (línea 1): "},
      {"page num type width height\n---\n", "No se pudo interpretar la lista de imágenes del PDF (línea 1): "
                                            "page num type width height"},
      {"page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n" + row,
       "No se pudo interpretar la lista de imágenes del PDF (línea 2): " + row},
      {std::string(header) + row + "\n   1     1 image     400\n",
       "No se pudo interpretar la lista de imágenes del PDF (línea 4):    1     1 image     400"},
      {std::string(header) + "   1     0 image     400   alto  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%\n",
       "No se pudo interpretar la lista de imágenes del PDF (línea 3): "
       "   1     0 image     400   alto  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%"},
      {std::string(header) + "   1   [inline] image     8     8  rgb     3   8  image  no      16    16    0B 0.0%\n",
       "No se pudo interpretar la lista de imágenes del PDF (línea 3): "
       "   1   [inline] image     8     8  rgb     3   8  image  no      16    16    0B 0.0%"},
      {std::string(header) + "   1     0 imagen    400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%\n",
       "No se pudo interpretar la lista de imágenes del PDF (línea 3): "
       "   1     0 imagen    400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%"},
      {std::string(header) + "  +1     0 image     400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%\n",
       "No se pudo interpretar la lista de imágenes del PDF (línea 3): "
       "  +1     0 image     400   300  rgb     3   8  jpeg   yes        7  0    48    26 3406B 0.9%"},
      {std::string(header) + row + "\n\n", "No se pudo interpretar la lista de imágenes del PDF (línea 4): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Result<std::vector<ListedImage>> listing = parse_image_list(c.output);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), c.error);
  }
}

// Runs the real tool on a file that is not a PDF, so resolve_poppler_tool must find pdfimages on
// this machine.
TEST(LookbookImageList, AFailedListingRunEndsTheExport) {
  TempDir dir;
  const fs::path not_a_pdf = write_file(dir / "roto.pdf", "esto no es un PDF");
  const Result<fs::path> tool = resolve_poppler_tool("pdfimages");
  ASSERT_TRUE(tool) << tool.error();
  const Result<std::vector<ListedImage>> listing = list_pdf_images(*tool, not_a_pdf.string());
  ASSERT_FALSE(listing);
  // The fixed first line must be followed by more text; the size check on the next line enforces
  // that.
  EXPECT_TRUE(listing.error().starts_with("No se pudo leer la lista de imágenes del PDF:\n"))
      << listing.error();
  EXPECT_GT(listing.error().size(), std::string_view("No se pudo leer la lista de imágenes del PDF:\n").size());
}

TEST(LookbookImageList, OnlyFilesListedAsPicturesOfTheirPageAreCandidates) {
  const EmbeddedImageIndex index{
      {1, {"r/img-001-000.jpg", "r/img-001-001.png"}},
      {2, {"r/img-002-002.png", "r/img-002-003.jpg"}},
      {3, {"r/img-003-004.jpg"}},
      {4, {"r/img-004-005.png", "r/img-004-006.png", "r/img-004.png"}},
  };
  // Width and height are not given here, so only page, number and type decide what is kept.
  const std::vector<ListedImage> listing{
      {1, 0, "image"}, {1, 1, "smask"},  // a photo and its soft mask
      {2, 2, "stencil"},                 // a stencil mask
      {3, 3, "image"},                   // the number of page 2's second file, on another page
      {4, 5, "image"}, {4, 6, "mask"},
  };
  // Page 2 keeps nothing, and page 3's only file (number 004) is not in the listing, so both pages
  // disappear from the result instead of staying as empty entries. The number-less img-004.png is
  // dropped as well.
  const EmbeddedImageIndex expected{{1, {"r/img-001-000.jpg"}}, {4, {"r/img-004-005.png"}}};
  EXPECT_EQ(keep_listed_pictures(index, listing), expected);
  // An empty listing leaves an empty index.
  EXPECT_EQ(keep_listed_pictures(index, {}), EmbeddedImageIndex{});
}

// A name without an image number gives no result, a non-numeric image number gives the page alone,
// and page 000 is refused.
TEST(LookbookImageList, ExtractedNamesGiveTheirPageAndImageNumber) {
  struct Case {
    std::string_view name;
    std::optional<EmbeddedImageName> parsed;
  };
  const Case cases[] = {
      {"img-007-002.jpg", EmbeddedImageName{7, 2}},
      {"img-1000-2041.png", EmbeddedImageName{1000, 2041}},
      {"img-001.jpg", std::nullopt},
      {"img-001-x.jpg", EmbeddedImageName{1, std::nullopt}},
      {"img-000-001.jpg", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(embedded_image_name(c.name), c.parsed);
  }
}

}  // namespace
}  // namespace lookbook_export
