#include "stills/image_orientation.h"

namespace image_library {

int orientation(const vips::VImage& image) {
  if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
  int value = 1;
  if (vips_image_get_int(image.get_image(), VIPS_META_ORIENTATION, &value) != 0) {
    vips_error_clear();
    return 1;
  }
  return value >= 1 && value <= 8 ? value : 1;
}

bool shown_sideways(const vips::VImage& image) { return orientation(image) >= 5; }

vips::VImage upright(const vips::VImage& image) {
  if (orientation(image) == 1) return image;
  // The library's own turn: all eight orientations, the mirrored ones included.
  return image.autorot();
}

}  // namespace image_library
