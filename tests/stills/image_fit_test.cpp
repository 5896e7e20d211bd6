#include "stills/image_fit.h"

#include <gtest/gtest.h>

namespace {

using image_export::ImageSize;
using image_export::scaled_size;

TEST(ImageFit, PresetsScaleDownIntoTheirBoxAndNeverUp) {
  struct Case {
    ImageSize source;
    const char* preset;
    std::optional<ImageSize> expected;
  };
  const Case cases[] = {
      {{4000, 3000}, "fhd_1080", ImageSize{1440, 1080}},
      {{4000, 3000}, "web", ImageSize{1440, 1080}},
      {{4000, 3000}, "uhd_4k", ImageSize{2880, 2160}},
      {{1000, 3000}, "hd_720", ImageSize{240, 720}},
      {{6000, 4000}, "uhd_4k", ImageSize{3240, 2160}},
      {{1920, 1080}, "fhd_1080", std::nullopt},   // already the box
      {{1000, 500}, "hd_720", std::nullopt},      // smaller than the box: never scaled up
      {{4000, 3000}, "original", std::nullopt},
      {{4000, 3000}, "Original", std::nullopt},   // presets are compared exactly
      {{4000, 3000}, "UHD_4K", std::nullopt},
      {{4000, 3000}, "", std::nullopt},
      // The resize fits into the fitted box once more: 3 × 3000 gets the box 1 × 1080 and the
      // second fit, with the smaller ratio 1/3, ends at 1 × 1000.
      {{3, 3000}, "fhd_1080", ImageSize{1, 1000}},
      // A side that would round to 0 stays 1.
      {{10000, 2}, "hd_720", ImageSize{1280, 1}},
      // 2562 × 5 gets the box 1280 × 2; the second fit takes the height's ratio 0.4.
      {{2562, 5}, "hd_720", ImageSize{1025, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source.width << "x" << c.source.height << " " << c.preset);
    EXPECT_EQ(scaled_size(c.source, c.preset), c.expected);
  }
}

TEST(ImageFit, FitInsideRoundsHalvesAwayFromZero) {
  // Ratio 0.5: 4 × 5 → 2 × 2.5 → 2 × 3 (not the even 2), and 10 × 3 → 5 × 1.5 → 5 × 2.
  EXPECT_EQ(image_export::fit_inside({4, 5}, {2, 9}), (ImageSize{2, 3}));
  EXPECT_EQ(image_export::fit_inside({10, 3}, {5, 5}), (ImageSize{5, 2}));
  // Ratio 0.6: 3 × 5 → 1.8 × 3 → 2 × 3. A side that rounds to 0 stays 1: 5 × 1 → 2 × 0.4 → 2 × 1.
  EXPECT_EQ(image_export::fit_inside({3, 5}, {3, 3}), (ImageSize{2, 3}));
  EXPECT_EQ(image_export::fit_inside({5, 1}, {2, 2}), (ImageSize{2, 1}));
}

}  // namespace
