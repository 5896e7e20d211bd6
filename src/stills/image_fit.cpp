/*
 * Turns a preset name into a box and fits an image size into it by the smaller of the two side
 * ratios; scaled_size only shrinks, fits twice and gives nothing whenever the size would stay the
 * same.
 */
#include "stills/image_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace image_export {
namespace {

uint32_t rounded_side(double side) {
  const double rounded = std::round(side);  // halves away from zero
  // At least 1, so a very thin image such as 10000 × 1 fitted into 1920 × 1080 (ratio 0.192) keeps
  // a height of 1 instead of 0.
  return static_cast<uint32_t>(std::clamp(rounded, 1.0, double(std::numeric_limits<uint32_t>::max())));
}

}  // namespace

std::optional<ImageSize> resolution_box(std::string_view preset) {
  if (preset == "uhd_4k") return ImageSize{3840, 2160};
  if (preset == "fhd_1080" || preset == "web") return ImageSize{1920, 1080};
  if (preset == "hd_720") return ImageSize{1280, 720};
  return std::nullopt;
}

ImageSize fit_inside(ImageSize source, ImageSize box) {
  const double width_ratio = double(box.width) / double(source.width);
  const double height_ratio = double(box.height) / double(source.height);
  double ratio = std::min(width_ratio, height_ratio);
  if (std::isnan(ratio)) ratio = width_ratio;
  return {rounded_side(double(source.width) * ratio), rounded_side(double(source.height) * ratio)};
}

std::optional<ImageSize> scaled_size(ImageSize source, std::string_view preset) {
  const std::optional<ImageSize> box = resolution_box(preset);
  // An image already inside the box is left alone, so nothing is ever enlarged.
  if (!box || (source.width <= box->width && source.height <= box->height)) return std::nullopt;
  const ImageSize target = fit_inside(source, *box);
  if (target == source) return std::nullopt;
  const ImageSize final_size = fit_inside(source, target);
  if (final_size == source) return std::nullopt;
  return final_size;
}

}  // namespace image_export
