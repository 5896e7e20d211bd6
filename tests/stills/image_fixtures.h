#pragma once
// Small images for the still-image tests, made on the spot by libvips and ImageMagick.

#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/result.h"

namespace stills_testing {

inline const std::string ffmpeg = "/usr/bin/ffmpeg";

// The image export of `input` into `output`, without progress.
Result<std::string> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                            const std::string& format, uint8_t quality = 90,
                            const std::string& preset = "original", const std::string& ffmpeg_path = ffmpeg);

// A colourful RGB image (gradients in every channel) of the given size.
vips::VImage gradient(int width, int height);

// Writes `image` in the format its extension names (libvips's own savers).
std::filesystem::path save(const vips::VImage& image, const std::filesystem::path& path);

// Runs ImageMagick's convert (/usr/bin/convert) with these arguments; fails the test on error.
void imagemagick(const std::vector<std::string>& args);

// Reads a written file back by its content, whatever its name says.
vips::VImage read_back(const std::filesystem::path& path);

// The first bytes of a file, to tell its real format.
std::string leading_bytes(const std::filesystem::path& path, size_t count);

// A PNG whose header declares width × height but that holds no image data worth the name.
std::string png_declaring(uint32_t width, uint32_t height);

// Writes the pixels a camera stores for a picture shown as `shown` under EXIF `orientation`
// (1 to 8), with the tag, in the format the extension names (JPEG, PNG, WebP, TIFF).
std::filesystem::path save_oriented(const vips::VImage& shown, int orientation, const std::filesystem::path& path);

// RGB ICC profiles made on the spot (display class, D65 white, matrix and curves), as cameras,
// phones and editors embed them.
std::string display_p3_profile();   // phones: P3 primaries, sRGB curve
std::string adobe_rgb_profile();    // cameras and editors: Adobe RGB (1998), gamma 563/256
std::string tabulated_srgb_profile();  // sRGB with 1024-entry curves, as older editors write it

// Grey ICC profiles made on the spot (display class, D50 white, one curve), as scanners and
// editors embed them.
std::string linear_grey_profile();
std::string gamma_grey_profile(double gamma);  // 1.8: older Mac scans
std::string lstar_grey_profile();              // the CIE L* curve, as Lab-minded editors write it
std::string srgb_grey_profile();               // grey on the sRGB curve
std::string tabulated_srgb_grey_profile(size_t entries);  // the curve sampled, as scanners write it
std::string ghostscript_srgb_grey_profile();   // ghostscript's own, a 1024-entry table

// Print (CMYK) profiles that ghostscript ships (Debian's libgs-common).
std::string swop_cmyk_profile();  // US web coated press, every intent
std::string perceptual_only_cmyk_profile();  // a perceptual table alone

// `image` (sRGB values) converted into `profile`, which it then carries, at 8 or 16 bits.
vips::VImage in_profile(const vips::VImage& image, const std::string& profile, int depth = 8);

// Saves `image` (without a profile of its own) as a JPEG that carries these bytes as its profile,
// written as they are: the library's savers drop a profile they cannot use, where cameras and old
// editors write whatever they hold.
std::filesystem::path save_jpeg_with_profile(const vips::VImage& image, const std::string& profile,
                                             const std::filesystem::path& path);

// `image` with these bytes as its embedded profile, its values untouched.
vips::VImage tagged_with_profile(const vips::VImage& image, const std::string& profile);

}  // namespace stills_testing
