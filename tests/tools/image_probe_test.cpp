/*
 * Tests probe_image_dimensions, which reads an image's width and height from its file. The
 * fixtures in seven formats must all give the fixture size, and the decoder is chosen by the file
 * extension in any letter case. Wrong content, damaged headers, empty files and missing files give
 * an error that starts with a fixed prefix and carries the library's own message.
 */
#include "tools/image_probe.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using image_probe::probe_image_dimensions;
using testing_support::media_fixture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fixture = testing_support::fixture;

// The prefix that every failure message starts with; the tests expect the library's detail after
// it.
const std::string kUnreadable = "No se pudo leer la imagen: ";

TEST(ProbeImageDimensions, ReadsEverySupportedFormat) {
  for (std::string_view name : {fixture::kJpeg, fixture::kPng, fixture::kGif, fixture::kTiff, fixture::kWebp,
                                fixture::kBmp, fixture::kIco}) {
    SCOPED_TRACE(name);
    auto size = probe_image_dimensions(media_fixture(name));
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, fixture::kImageWidth);
    EXPECT_EQ(size->height, fixture::kImageHeight);
  }
}

TEST(ProbeImageDimensions, ChoosesTheDecoderByTheExtensionInAnyLetterCase) {
  TempDir dir;
  std::string jpeg = read_file(media_fixture(fixture::kJpeg));
  // An upper-case .JPG still selects the JPEG decoder.
  auto upper = probe_image_dimensions(write_file(dir / "photo.JPG", jpeg));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->width, fixture::kImageWidth);

  auto unknown = probe_image_dimensions(write_file(dir / "photo.dat", jpeg));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kUnreadable + "no image decoder for the file extension \".dat\"");

  // A name with no extension is reported with an empty quoted extension.
  auto none = probe_image_dimensions(write_file(dir / "photo", jpeg));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kUnreadable + "no image decoder for the file extension \"\"");
}

TEST(ProbeImageDimensions, RefusesWrongContentAndDamagedHeadersWithTheLibrarysWords) {
  TempDir dir;
  std::string png = read_file(media_fixture(fixture::kPng));
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Each name pairs an extension with bytes of another format, or with no valid image at all, so
  // the decoder chosen by the extension has to reject the header.
  const Case cases[] = {
      {"png-bytes.jpg", png},
      {"png-bytes.bmp", png},
      {"png-bytes.ico", png},
      {"ico-bytes.bmp", read_file(media_fixture(fixture::kIco))},
      {"empty.png", ""},
      {"cut-header.png", png.substr(0, 20)},
      {"text.webp", "RIFF but not really"},
      {"text.gif", "GIF89a"},
      {"garbage.tif", std::string(200, '\x55')},
      {"garbage.bmp", "BM not a bitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = probe_image_dimensions(write_file(dir / c.name, c.bytes));
    ASSERT_FALSE(size);
    EXPECT_TRUE(size.error().starts_with(kUnreadable)) << size.error();
    // Requiring more than three bytes beyond the prefix shows that some detail followed it.
    EXPECT_GT(size.error().size(), kUnreadable.size() + 3) << "the library's words are missing";
    EXPECT_FALSE(size.error().ends_with("\n"));
  }
  auto missing = probe_image_dimensions(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(kUnreadable)) << missing.error();
}

TEST(ProbeImageDimensions, ReadsTheHeaderWithoutDecodingThePixels) {
  // Pixel data destroyed, header intact: a full decode would fail, the size is still known.
  std::string png = read_file(media_fixture(fixture::kPng));
  size_t data = png.find("IDAT");
  ASSERT_NE(data, std::string::npos);
  // The 4-byte chunk type, the 2-byte zlib header and the last 12 bytes (the size of an empty IEND
  // chunk) are left as they are; every byte in between is overwritten, but IHDR before it stays
  // whole.
  for (size_t i = data + 6; i + 12 < png.size(); ++i) png[i] = '\x5a';
  TempDir dir;
  auto path = write_file(dir / "broken-pixels.png", png);
  auto size = probe_image_dimensions(path);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, fixture::kImageWidth);
  EXPECT_EQ(size->height, fixture::kImageHeight);
}

}  // namespace
