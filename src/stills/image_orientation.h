#pragma once
// A photo's EXIF orientation: cameras and phones store the pixels as the sensor read them and
// note in a tag how to turn (and mirror) them for showing. Exports strip the tag, so they turn
// the pixels themselves; the size probe reports the sides as shown.

#include <vips/vips8>

namespace image_library {

// The orientation tag, 1 to 8; 1 (as stored) when the picture has none or a value out of range.
int orientation(const vips::VImage& image);

// Orientations 5 to 8 turn the picture by a quarter: its shown width is its stored height.
bool shown_sideways(const vips::VImage& image);

// The picture turned and mirrored as its tag says, the tag removed. A picture without one comes
// back as it is. Only builds the pipeline; throws vips::VError.
vips::VImage upright(const vips::VImage& image);

}  // namespace image_library
