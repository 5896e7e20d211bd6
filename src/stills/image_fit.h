#pragma once
// Which size an exported image gets: the resolution presets and the fit into their box.

#include <cstdint>
#include <optional>
#include <string_view>

namespace image_export {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The box of a resolution preset, compared exactly ("UHD_4K" is not "uhd_4k"); nothing for
// "original" and every value it does not know.
std::optional<ImageSize> resolution_box(std::string_view preset);

// The size `source` gets inside `box` keeping its aspect: the smaller of the two ratios, each
// side rounded to the nearest pixel (halves away from zero), at least 1. May scale up.
ImageSize fit_inside(ImageSize source, ImageSize box);

// The final size of an image of `source` size exported with `preset`, or nothing when it keeps
// its size. Never scales up. The resize fits into the fitted box a second time, so the result
// can be smaller than the box: 3 × 3000 with "fhd_1080" gets the box 1 × 1080 and ends 1 × 1000.
std::optional<ImageSize> scaled_size(ImageSize source, std::string_view preset);

}  // namespace image_export
