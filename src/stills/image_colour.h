#pragma once
// Colours of an RGB picture that carries its own ICC profile (Display P3 from phones, Adobe RGB
// from cameras). The exports write no profile, so every viewer reads their values as sRGB: the
// values must be made sRGB first.

#include <vips/vips8>

namespace image_library {

// The picture's colours converted from its embedded profile to sRGB, 8 bits per channel, alpha
// kept. It comes back as it is when it has no profile, is not RGB (grey and CMYK take their own
// road to sRGB), its profile is sRGB under any name, or the profile cannot be used. Only builds
// the pipeline.
vips::VImage in_srgb_colours(const vips::VImage& image);

}  // namespace image_library
