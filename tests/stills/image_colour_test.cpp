// RGB photos that carry an ICC profile: the export writes no profile, so their colours must
// leave converted to sRGB; photos in sRGB, under whatever profile, leave byte for byte as before.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using stills_testing::adobe_rgb_profile;
using stills_testing::convert;
using stills_testing::display_p3_profile;
using stills_testing::gradient;
using stills_testing::in_profile;
using stills_testing::read_back;
using stills_testing::save;
using stills_testing::tabulated_srgb_profile;
using stills_testing::tagged_with_profile;
using testing_support::read_file;
using testing_support::TempDir;

using Rgb = std::vector<double>;

// sRGB red on the left, mid grey on the right, optionally with a translucent alpha.
vips::VImage red_and_grey(bool with_alpha) {
  const vips::VImage red = (vips::VImage::black(32, 64) + Rgb{255, 0, 0}).cast(VIPS_FORMAT_UCHAR);
  const vips::VImage grey = (vips::VImage::black(32, 64) + Rgb{128, 128, 128}).cast(VIPS_FORMAT_UCHAR);
  vips::VImage picture = red.join(grey, VIPS_DIRECTION_HORIZONTAL);
  if (with_alpha) picture = picture.bandjoin_const({200});
  return picture.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The first three bands at (x, y) on the 8-bit scale, whatever the file's depth.
Rgb colour_at(const vips::VImage& image, int x, int y) {
  const double scale = image.format() == VIPS_FORMAT_USHORT ? 257.0 : 1.0;
  const std::vector<double> pixel = image.getpoint(x, y);
  return {pixel[0] / scale, pixel[1] / scale, pixel[2] / scale};
}

double largest_difference(const Rgb& a, const Rgb& b) {
  double largest = 0;
  for (size_t band = 0; band < 3; ++band) largest = std::max(largest, std::abs(a[band] - b[band]));
  return largest;
}

TEST(PhotoColours, WideGamutPhotosComeOutInSrgb) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string profile;
    int depth;
    bool with_alpha;
  };
  const Case cases[] = {
      {"p3.jpg", display_p3_profile(), 8, false},         // a phone photo
      {"adobe.jpg", adobe_rgb_profile(), 8, false},       // a camera set to Adobe RGB
      {"adobe-16.png", adobe_rgb_profile(), 16, false},   // an editor's 16-bit export
      {"p3-alpha.png", display_p3_profile(), 8, true},    // a cut-out with transparency
  };
  for (const Case& c : cases) {
    const fs::path input = save(in_profile(red_and_grey(c.with_alpha), c.profile, c.depth), dir / c.name);
    // Read as sRGB, the stored values are a dull red: what the export wrote before.
    ASSERT_GT(largest_difference(colour_at(read_back(input), 16, 32), {255, 0, 0}), 15) << c.name;
    for (const char* format : {"jpeg", "png", "webp"}) {
      SCOPED_TRACE(testing::Message() << c.name << " as " << format);
      auto written = convert(input, dir / (std::string("out.") + format), format, 100);
      ASSERT_TRUE(written) << written.error();
      const vips::VImage result = read_back(*written);
      EXPECT_LE(largest_difference(colour_at(result, 16, 32), {255, 0, 0}), 4);
      EXPECT_LE(largest_difference(colour_at(result, 48, 32), {128, 128, 128}), 4);
      if (c.with_alpha && std::string(format) == "png") {
        EXPECT_EQ(result.getpoint(16, 32)[3], 200);
      }
    }
  }
}

// The photo's values are sRGB already: leaving them alone is the only way to keep every byte.
TEST(PhotoColours, PhotosInSrgbUnderAnyProfileComeOutAsWithout) {
  TempDir dir;
  // Every level of red and of green.
  const vips::VImage plain = gradient(256, 256);
  const vips::VImage with_library_srgb =
      plain.icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"));
  size_t length = 0;
  const auto* library_srgb = static_cast<const char*>(with_library_srgb.get_blob(VIPS_META_ICC_NAME, &length));

  const std::string tabulated = tabulated_srgb_profile();
  // Converting through this one moves some values by a level.
  const vips::VImage through_tabulated =
      tagged_with_profile(plain, tabulated).icc_transform("srgb", vips::VImage::option()->set("embedded", true));
  ASSERT_GE((through_tabulated - plain).abs().max(), 1);

  struct Case {
    const char* name;
    std::string profile;
  };
  const Case cases[] = {
      {"the library's own sRGB", std::string(library_srgb, length)},
      {"sRGB with tabulated curves", tabulated},
      {"a damaged profile", std::string(600, '\x5a')},
  };
  for (const char* extension : {"jpg", "png"}) {
    const fs::path bare = save(plain, dir / (std::string("bare.") + extension));
    for (const Case& c : cases) {
      const fs::path tagged = save(tagged_with_profile(plain, c.profile), dir / (std::string("tagged.") + extension));
      for (const char* format : {"jpeg", "png", "webp"}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << extension << " as " << format);
        auto expected = convert(bare, dir / "expected", format);
        auto written = convert(tagged, dir / "written", format);
        ASSERT_TRUE(expected) << expected.error();
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_file(*written), read_file(*expected));
      }
    }
  }
}

}  // namespace
