/*
 * Tests the WebP encoding used by image export and by lookbook pages: the libwebp settings each
 * path builds, how error codes become messages, and the files the lookbook encoder writes.
 * `pattern` supplies a deterministic RGBA picture, and `TempDir` isolates each test's output. The
 * encoder tests compare whole files byte for byte, so they rely on encoding being deterministic
 * for a given picture and quality.
 */
#include "stills/webp_encode.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <webp/decode.h>

#include "stills/image_export.h"
#include "support/temp_dir.h"

namespace {

using image_export::encode_rgba_to_webp_lookbook;
using testing_support::read_file;
using testing_support::TempDir;

// Each channel is a different function of x and y, wrapped to a byte by the cast. Alpha is 255 on
// the left half and 128 to 227 on the right half, so the alpha plane is not uniform and alpha
// compression has real work to do.
RgbaImage pattern(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &image.pixels[(size_t{y} * width + x) * 4];
      pixel[0] = uint8_t(x * 7 + y);
      pixel[1] = uint8_t(y * 5);
      pixel[2] = uint8_t((x ^ y) * 3);
      pixel[3] = uint8_t(x < width / 2 ? 255 : 128 + y % 100);
    }
  }
  return image;
}

// The export quality is the setting times 0.844 in float, with a floor of 20. For 24 that gives
// 20.256, but 23 gives 19.412 and is raised to 20. The alpha quality is the float quality
// truncated, not rounded: 90 gives 75.96 and yields 75, and 95 gives 80.18 and yields 80.
TEST(WebpConfig, TheImageExportScalesItsQualityBy0_844InFloats) {
  struct Case {
    uint8_t quality;
    float expected;
    int alpha_quality;
  };
  const Case cases[] = {
      {100, 100 * 0.844f, 84}, {95, 95 * 0.844f, 80}, {90, 90 * 0.844f, 75}, {80, 80 * 0.844f, 67},
      {70, 70 * 0.844f, 59},   {24, 24 * 0.844f, 20}, {23, 20.0f, 20},       {1, 20.0f, 20},
      {0, 20.0f, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.quality));
    auto config = image_export::image_export_webp_config(c.quality);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->quality, c.expected);
    EXPECT_EQ(config->alpha_quality, c.alpha_quality);
    EXPECT_EQ(config->use_sharp_yuv, 0);
  }
  EXPECT_NEAR(image_export::image_export_webp_config(95)->quality, 80.18f, 1e-4f);
  EXPECT_EQ(image_export::webp_quality_factor, 0.844f);
}

// Both configurations start from libwebp's photo preset at 75 and then override the same fields.
// They differ in quality, in alpha quality and in sharp YUV, which only the lookbook page turns
// on.
TEST(WebpConfig, BothEncodersStartFromThePhotoPreset) {
  WebPConfig preset;
  ASSERT_TRUE(WebPConfigPreset(&preset, WEBP_PRESET_PHOTO, 75));
  auto exported = image_export::image_export_webp_config(100);
  auto page = image_export::lookbook_webp_config(75);
  ASSERT_TRUE(exported && page);
  for (const WebPConfig* config : {&*exported, &*page}) {
    EXPECT_EQ(config->lossless, 0);
    EXPECT_EQ(config->method, 4);
    EXPECT_EQ(config->autofilter, 1);
    EXPECT_EQ(config->alpha_compression, 1);
    EXPECT_EQ(config->thread_level, 1);
    // Fields the table leaves alone keep the photo preset's values.
    EXPECT_EQ(config->sns_strength, preset.sns_strength);
    EXPECT_EQ(config->filter_sharpness, preset.filter_sharpness);
    EXPECT_EQ(config->preprocessing, preset.preprocessing);
    EXPECT_TRUE(WebPValidateConfig(config));
  }
  EXPECT_EQ(page->quality, 75.0f);
  EXPECT_EQ(page->alpha_quality, 75);
  EXPECT_EQ(page->use_sharp_yuv, 1);
}

TEST(WebpEncode, ErrorsNameTheLibwebpCode) {
  EXPECT_EQ(image_export::webp_error_name(VP8_ENC_ERROR_BAD_DIMENSION), "VP8_ENC_ERROR_BAD_DIMENSION");
  EXPECT_EQ(image_export::webp_error_name(VP8_ENC_ERROR_USER_ABORT), "VP8_ENC_ERROR_USER_ABORT");
  WebPConfig broken = *image_export::lookbook_webp_config(50);
  // libwebp accepts methods 0 to 6 only, so 9 fails validation inside the encoder and surfaces as
  // VP8_ENC_ERROR_INVALID_CONFIGURATION.
  broken.method = 9;
  EXPECT_EQ(image_export::encode_webp(pattern(8, 8), broken).error(),
            "Error al codificar WebP (libwebp): VP8_ENC_ERROR_INVALID_CONFIGURATION");
}

TEST(LookbookWebp, WritesADecodableFileOfThePagesSize) {
  TempDir dir;
  const auto target = dir / "001.webp";
  auto written = encode_rgba_to_webp_lookbook(pattern(120, 80), target.string(), 90);
  ASSERT_TRUE(written) << written.error();
  const std::string bytes = read_file(target);
  int width = 0, height = 0;
  ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height));
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 80);
  // The folder holds exactly one entry, so writing the page leaves nothing else behind beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LookbookWebp, QualityIsClampedAndChangesTheSize) {
  TempDir dir;
  const RgbaImage image = pattern(64, 64);
  const auto encode = [&](uint8_t quality) {
    const auto target = dir / ("q" + std::to_string(quality) + ".webp");
    auto written = encode_rgba_to_webp_lookbook(image, target.string(), quality);
    EXPECT_TRUE(written) << written.error();
    return read_file(target);
  };
  // Equal bytes show that quality is clamped to the range 1 to 100 before encoding: 0 behaves as 1
  // and 255 behaves as 100. The size check shows that quality actually reaches the encoder.
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(255), encode(100));
  EXPECT_GT(encode(100).size(), encode(10).size());
}

TEST(LookbookWebp, APageWiderThanWebpAllowsFailsWithBadDimensionAndWritesNothing) {
  TempDir dir;
  const auto target = dir / "wide.webp";
  // At 16384 pixels the width is one past libwebp's largest side of 16383, so encoding fails
  // before any file is created.
  auto written = encode_rgba_to_webp_lookbook(pattern(16384, 1), target.string(), 80);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Error al codificar WebP (libwebp): VP8_ENC_ERROR_BAD_DIMENSION");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LookbookWebp, AMissingFolderIsReportedWithTheSystemsText) {
  TempDir dir;
  auto written = encode_rgba_to_webp_lookbook(pattern(4, 4), (dir / "no" / "page.webp").string(), 80);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No se pudo crear el archivo WebP: No such file or directory (os error 2)");
}

TEST(LookbookWebp, PagesEncodeInParallelWithoutSharingState) {
  TempDir dir;
  const RgbaImage image = pattern(96, 64);
  constexpr int pages = 24;
  std::vector<std::string> errors(pages);
  // Each task writes only its own slot in `errors`, so collecting the results needs no lock.
  // Identical output from all 24 pages shows that concurrent encodes do not disturb each other.
  tbb::parallel_for(0, pages, [&](int page) {
    auto written = encode_rgba_to_webp_lookbook(image, (dir / (std::to_string(page) + ".webp")).string(), 80);
    if (!written) errors[page] = written.error();
  });
  const std::string first = read_file(dir / "0.webp");
  for (int page = 0; page < pages; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(errors[page], "");
    EXPECT_EQ(read_file(dir / (std::to_string(page) + ".webp")), first);
  }
}

}  // namespace
