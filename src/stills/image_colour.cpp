#include "stills/image_colour.h"

#include <vector>

#include "stills/image_library.h"

namespace image_library {
namespace {

bool is_rgb(const vips::VImage& image) {
  const VipsInterpretation kind = vips_image_guess_interpretation(image.get_image());
  return image.bands() >= 3 && (kind == VIPS_INTERPRETATION_sRGB || kind == VIPS_INTERPRETATION_RGB16);
}

vips::VImage to_srgb_through(const vips::VImage& image) {
  return image.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("depth", 8));
}

// Every level of red and of green, against blue levels spread across the range.
vips::VImage colour_samples() {
  const vips::VImage x = vips::VImage::xyz(256, 256)[0];
  const vips::VImage y = vips::VImage::xyz(256, 256)[1];
  return vips::VImage::bandjoin(std::vector<vips::VImage>{x, y, (x + y) & 255}).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Makers write sRGB profiles of their own (tabulated curves, other versions), and converting
// through one moves a few values by a level. A profile that moves no sample further is sRGB:
// its pictures are left as they were, to the byte.
bool profile_is_srgb(const vips::VImage& image) {
  size_t length = 0;
  const void* profile = image.get_blob(VIPS_META_ICC_NAME, &length);
  vips::VImage samples = colour_samples();
  // Borrowed: `samples` is gone before `image` lets go of its profile.
  samples.set(VIPS_META_ICC_NAME, nullptr, const_cast<void*>(profile), length);
  return (to_srgb_through(samples) - samples).abs().max() <= 1;
}

}  // namespace

vips::VImage in_srgb_colours(const vips::VImage& image) {
  if (image.get_typeof(VIPS_META_ICC_NAME) == 0 || !is_rgb(image)) return image;
  start();
  try {
    if (profile_is_srgb(image)) return image;
    return to_srgb_through(image);
  } catch (const vips::VError&) {
    // A damaged profile: the values go out as they are, as they did before profiles were read.
    vips_error_clear();
    return image;
  }
}

}  // namespace image_library
