// Photos whose EXIF orientation turns or mirrors the stored pixels: the export writes them as
// shown (it strips the tag), and the size probe reports the shown sides.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "support/temp_dir.h"
#include "tools/image_probe.h"

namespace fs = std::filesystem;

namespace {

using stills_testing::convert;
using stills_testing::read_back;
using stills_testing::save;
using stills_testing::save_oriented;
using testing_support::TempDir;

using Rgb = std::vector<double>;
const Rgb red = {255, 0, 0};
const Rgb green = {0, 255, 0};
const Rgb blue = {0, 0, 255};

// Blue, with a red block in the top-left corner and a green one in the top-right: where the two
// blocks land tells every turn and mirror apart.
vips::VImage marked_picture(int width, int height) {
  const int block = std::min(width, height) / 4;
  const vips::VImage plain = (vips::VImage::black(width, height) + blue).cast(VIPS_FORMAT_UCHAR);
  const vips::VImage red_block = (vips::VImage::black(block, block) + red).cast(VIPS_FORMAT_UCHAR);
  const vips::VImage green_block = (vips::VImage::black(block, block) + green).cast(VIPS_FORMAT_UCHAR);
  return plain.insert(red_block, 0, 0)
      .insert(green_block, width - block, 0)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void expect_colour(const vips::VImage& image, int x, int y, const Rgb& expected, const char* where) {
  const std::vector<double> pixel = image.getpoint(x, y);
  for (size_t band = 0; band < 3; ++band) {
    EXPECT_NEAR(pixel[band], expected[band], 40) << where << ", band " << band;
  }
}

// The written file is `width` × `height` with the blocks where `marked_picture` put them.
void expect_shown(const fs::path& file, int width, int height) {
  const vips::VImage result = read_back(file);
  ASSERT_EQ(result.width(), width);
  ASSERT_EQ(result.height(), height);
  const int half_block = std::min(width, height) / 8;
  expect_colour(result, half_block, half_block, red, "top left");
  expect_colour(result, width - 1 - half_block, half_block, green, "top right");
  expect_colour(result, width / 2, height - 1 - half_block, blue, "bottom middle");
}

// The page offers "Original" at the probed size: it must be the size the export writes.
void expect_probed(const fs::path& input, uint32_t width, uint32_t height) {
  const auto probed = image_probe::probe_image_dimensions(input);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->width, width);
  EXPECT_EQ(probed->height, height);
}

TEST(PhotoOrientation, EveryOrientationIsWrittenAsShownAndProbedAtTheShownSize) {
  TempDir dir;
  const vips::VImage shown = marked_picture(64, 48);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    const fs::path input = save_oriented(shown, orientation, dir / ("photo-" + std::to_string(orientation) + ".jpg"));
    expect_probed(input, 64, 48);
    auto written = convert(input, dir / "out.png", "png");
    ASSERT_TRUE(written) << written.error();
    expect_shown(*written, 64, 48);
  }
}

// Portrait phone photos (6: turned clockwise, 8: counter-clockwise) in every format that carries
// the tag, probed and written in every output format.
TEST(PhotoOrientation, PortraitPhotosAreProbedAndWrittenUprightInEveryFormat) {
  TempDir dir;
  const vips::VImage shown = marked_picture(48, 64);
  for (int orientation : {6, 8}) {
    for (const char* input_format : {"jpg", "png", "webp", "tif"}) {
      const fs::path input =
          save_oriented(shown, orientation, dir / ("photo-" + std::to_string(orientation) + "." + input_format));
      {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", " << input_format << " probed");
        expect_probed(input, 48, 64);
      }
      for (const char* output_format : {"jpeg", "png", "webp"}) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", " << input_format << " as "
                                        << output_format);
        // A broken ffmpeg proves that the image library read the file and its tag.
        auto written = convert(input, dir / (std::string("out.") + output_format), output_format, 95,
                               "original", "/nonexistent/ffmpeg");
        ASSERT_TRUE(written) << written.error();
        expect_shown(*written, 48, 64);
      }
    }
  }
}

// The preset's box meets the sides as shown: a 2400 × 1600 photo stored lying down fits
// "fhd_1080" as 1620 × 1080, not as 720 × 1080.
TEST(PhotoOrientation, TheFitRuleUsesTheShownSides) {
  TempDir dir;
  const vips::VImage shown = marked_picture(2400, 1600);
  for (int orientation : {6, 8}) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    const fs::path input = save_oriented(shown, orientation, dir / "photo.jpg");
    ASSERT_EQ(read_back(input).width(), 1600);
    expect_probed(input, 2400, 1600);
    auto written = convert(input, dir / "out.jpg", "jpeg", 90, "fhd_1080");
    ASSERT_TRUE(written) << written.error();
    expect_shown(*written, 1620, 1080);
  }
}

}  // namespace
