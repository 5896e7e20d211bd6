// Pictures that carry an ICC profile (RGB photos, CMYK print work, grey scans): the export writes
// no profile, so their colours must leave converted to sRGB as colour-managed viewers show them;
// pictures in sRGB, under whatever profile, leave byte for byte as before.

#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "stills/image_library.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using stills_testing::adobe_rgb_profile;
using stills_testing::convert;
using stills_testing::display_p3_profile;
using stills_testing::gamma_grey_profile;
using stills_testing::ghostscript_srgb_grey_profile;
using stills_testing::gradient;
using stills_testing::in_profile;
using stills_testing::linear_grey_profile;
using stills_testing::lstar_grey_profile;
using stills_testing::perceptual_only_cmyk_profile;
using stills_testing::read_back;
using stills_testing::save;
using stills_testing::save_jpeg_with_profile;
using stills_testing::srgb_grey_profile;
using stills_testing::swop_cmyk_profile;
using stills_testing::tabulated_srgb_grey_profile;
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

constexpr int patch_side = 32;

// Flat patches side by side, `patch_side` pixels square, one stored value per band each (on the
// 8-bit scale, widened for 16 bits).
vips::VImage patches(const std::vector<Rgb>& levels, VipsInterpretation kind, int depth) {
  const int bands = int(levels.front().size());
  std::vector<vips::VImage> row;
  for (const Rgb& level : levels) {
    vips::VImage patch = vips::VImage::black(patch_side, patch_side, vips::VImage::option()->set("bands", bands)) + level;
    row.push_back(depth == 16 ? (patch * 257).cast(VIPS_FORMAT_USHORT) : patch.cast(VIPS_FORMAT_UCHAR));
  }
  return vips::VImage::arrayjoin(row).copy(vips::VImage::option()->set("interpretation", kind));
}

struct TransformFree {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// What a colour-managed viewer shows for a stored value: Little CMS from the picture's profile to
// sRGB at the relative colorimetric intent (Little CMS itself falls back to the perceptual table
// of a profile that has no other).
Rgb viewer_colour(const std::string& profile, const std::vector<double>& stored, int depth) {
  const std::unique_ptr<void, decltype(&cmsCloseProfile)> source(
      cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())), cmsCloseProfile);
  const std::unique_ptr<void, decltype(&cmsCloseProfile)> srgb(cmsCreate_sRGBProfile(), cmsCloseProfile);
  const bool cmyk = cmsGetColorSpace(source.get()) == cmsSigCmykData;
  const cmsUInt32Number format = cmyk ? (depth == 16 ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                      : (depth == 16 ? TYPE_GRAY_16 : TYPE_GRAY_8);
  const std::unique_ptr<void, TransformFree> transform(cmsCreateTransform(
      source.get(), format, srgb.get(), TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0));
  EXPECT_TRUE(transform);
  uint8_t in8[4] = {};
  uint16_t in16[4] = {};
  for (size_t band = 0; band < (cmyk ? 4u : 1u); ++band) {
    in8[band] = uint8_t(stored[band]);
    in16[band] = uint16_t(stored[band]);
  }
  uint16_t out[3] = {};
  cmsDoTransform(transform.get(), depth == 16 ? static_cast<const void*>(in16) : in8, out, 1);
  return {out[0] / 257.0, out[1] / 257.0, out[2] / 257.0};
}

// The picture's patches as a viewer shows them, read from the file as the export reads it.
std::vector<Rgb> viewer_colours(const fs::path& input, const std::string& profile, size_t count, int depth) {
  const vips::VImage stored = read_back(input);
  std::vector<Rgb> shown;
  for (size_t i = 0; i < count; ++i) {
    shown.push_back(viewer_colour(profile, stored.getpoint(int(i) * patch_side + patch_side / 2, patch_side / 2), depth));
  }
  return shown;
}

TEST(PhotoColours, PrintAndGreyPicturesComeOutAsColourManagedViewersShowThem) {
  TempDir dir;
  // Paper white, a neutral mid grey in four inks, a green, a skin tone, a deep shadow.
  const std::vector<Rgb> inks = {
      {0, 0, 0, 0}, {95, 70, 70, 15}, {210, 25, 235, 5}, {25, 95, 120, 0}, {170, 150, 140, 190}};
  const std::vector<Rgb> greys = {{0}, {32}, {64}, {128}, {192}, {255}};
  const std::vector<Rgb> greys_with_alpha = {{0, 200}, {64, 200}, {128, 200}, {255, 200}};
  struct Case {
    const char* name;
    std::vector<Rgb> levels;
    VipsInterpretation kind;
    int depth;
    std::string profile;
  };
  const Case cases[] = {
      {"press.jpg", inks, VIPS_INTERPRETATION_CMYK, 8, swop_cmyk_profile()},
      {"press-perceptual-only.jpg", inks, VIPS_INTERPRETATION_CMYK, 8, perceptual_only_cmyk_profile()},
      {"press-16.tif", inks, VIPS_INTERPRETATION_CMYK, 16, swop_cmyk_profile()},
      {"scan-linear.png", greys, VIPS_INTERPRETATION_B_W, 8, linear_grey_profile()},
      {"scan-gamma-1.8.jpg", greys, VIPS_INTERPRETATION_B_W, 8, gamma_grey_profile(1.8)},
      {"scan-lstar-16.png", greys, VIPS_INTERPRETATION_GREY16, 16, lstar_grey_profile()},
      {"cutout-gamma-1.8.png", greys_with_alpha, VIPS_INTERPRETATION_B_W, 8, gamma_grey_profile(1.8)},
  };
  for (const Case& c : cases) {
    const fs::path input = save(tagged_with_profile(patches(c.levels, c.kind, c.depth), c.profile), dir / c.name);
    const std::vector<Rgb> shown = viewer_colours(input, c.profile, c.levels.size(), c.depth);
    // The library's generic conversion, which ignores the profile, is far off what viewers show:
    // what the export wrote before.
    const vips::VImage generic = image_library::to_rgb8(read_back(input));
    double generic_error = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const int x = int(i) * patch_side + patch_side / 2;
      generic_error = std::max(generic_error, largest_difference(colour_at(generic, x, patch_side / 2), shown[i]));
    }
    ASSERT_GT(generic_error, 8) << c.name;
    for (const char* format : {"png", "jpeg", "webp"}) {
      SCOPED_TRACE(testing::Message() << c.name << " as " << format);
      auto written = convert(input, dir / (std::string("out.") + format), format, 100);
      ASSERT_TRUE(written) << written.error();
      const vips::VImage result = read_back(*written);
      ASSERT_EQ(result.width(), int(c.levels.size()) * patch_side);
      // Within a level where nothing but rounding lies between (PNG); the lossy codecs add theirs.
      const double tolerance = std::string(format) == "png" ? 1 : 3;
      for (size_t i = 0; i < shown.size(); ++i) {
        const int x = int(i) * patch_side + patch_side / 2;
        const Rgb exported = colour_at(result, x, patch_side / 2);
        EXPECT_LE(largest_difference(exported, shown[i]), tolerance)
            << "patch " << i << ": " << testing::PrintToString(exported) << " against "
            << testing::PrintToString(shown[i]);
        if (c.levels[i].size() == 2 && std::string(format) == "png") {
          EXPECT_EQ(result.getpoint(x, patch_side / 2)[3], 200);
        }
      }
    }
  }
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
// `plain` saved with `profile` exports to the very bytes of `plain` saved without, in every
// output format.
void expect_exported_as_without(const vips::VImage& plain, const std::string& profile,
                                const std::string& extension, const fs::path& dir) {
  const fs::path bare = save(plain, dir / ("bare." + extension));
  const fs::path tagged = extension == "jpg" ? save_jpeg_with_profile(plain, profile, dir / "tagged.jpg")
                                             : save(tagged_with_profile(plain, profile), dir / ("tagged." + extension));
  ASSERT_NE(read_back(tagged).get_typeof(VIPS_META_ICC_NAME), 0u) << "the profile did not reach the file";
  for (const char* format : {"jpeg", "png", "webp"}) {
    SCOPED_TRACE(format);
    auto expected = convert(bare, dir / "expected", format);
    auto written = convert(tagged, dir / "written", format);
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(*written), read_file(*expected));
  }
}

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
    std::vector<const char*> extensions;
  };
  // PNG's reader drops a damaged profile itself.
  const Case cases[] = {
      {"the library's own sRGB", std::string(library_srgb, length), {"jpg", "png"}},
      {"sRGB with tabulated curves", tabulated, {"jpg", "png"}},
      {"a damaged profile", std::string(600, '\x5a'), {"jpg"}},
  };
  for (const Case& c : cases) {
    for (const char* extension : c.extensions) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << extension);
      expect_exported_as_without(plain, c.profile, extension, dir.path());
    }
  }
}

// Grey on the sRGB curve is sRGB's grey; a profile that cannot serve leaves grey and CMYK
// pictures on the road they took before profiles were read.
TEST(PhotoColours, GreyInSrgbAndProfilesThatCannotServeComeOutAsWithout) {
  TempDir dir;
  // Every grey level.
  const vips::VImage grey = gradient(256, 16).extract_band(0).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  // Every ink level against the others.
  const vips::VImage inks = gradient(256, 256).bandjoin(gradient(256, 256).extract_band(0).flip(VIPS_DIRECTION_HORIZONTAL))
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  const std::string damaged(600, '\x5a');
  const std::string coarse = tabulated_srgb_grey_profile(26);
  // Converting through this one moves some levels by one.
  const vips::VImage through_coarse = tagged_with_profile(grey, coarse).icc_transform(
      "srgb", vips::VImage::option()->set("embedded", true)->set("depth", 8));
  ASSERT_GE((through_coarse.extract_band(0) - grey).abs().max(), 1);
  struct Case {
    const char* name;
    vips::VImage plain;
    std::string profile;
    std::vector<const char*> extensions;
  };
  const Case cases[] = {
      {"grey on the sRGB curve", grey, srgb_grey_profile(), {"jpg", "png"}},
      {"grey on ghostscript's sRGB curve", grey, ghostscript_srgb_grey_profile(), {"png"}},
      {"grey on a coarse table of the sRGB curve", grey, coarse, {"png"}},
      {"grey with a damaged profile", grey, damaged, {"jpg"}},
      {"grey with an RGB profile", grey, display_p3_profile(), {"jpg"}},
      {"CMYK with a damaged profile", inks, damaged, {"jpg"}},
      {"CMYK with a grey profile", inks, linear_grey_profile(), {"jpg"}},
  };
  for (const Case& c : cases) {
    for (const char* extension : c.extensions) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << extension);
      expect_exported_as_without(c.plain, c.profile, extension, dir.path());
    }
  }
}

}  // namespace
