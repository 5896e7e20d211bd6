#pragma once
// Colours of a picture that carries its own ICC profile: RGB (Display P3 from phones, Adobe RGB
// from cameras), CMYK (print work, with the printer's profile) and grey (scans, with a gamma or
// linear profile). The exports write no profile, so every viewer reads their values as sRGB: the
// values must be made sRGB first, through the profile, as colour-managed viewers show them.

#include <vips/vips8>

namespace image_library {

// The picture's colours converted from its embedded profile to sRGB, 8 bits per channel, alpha
// kept: three bands (four with alpha) for RGB, CMYK and grey alike. The profile's relative
// colorimetric intent serves where it has one, its perceptual intent otherwise.
// It comes back as it is, for the generic conversion of image_library::to_rgb8, when it has no
// profile, the profile is not of the picture's colour space or cannot be read, or the profile is
// sRGB under any name (RGB, and grey on the sRGB curve). Only builds the pipeline.
vips::VImage in_srgb_colours(const vips::VImage& image);

}  // namespace image_library
