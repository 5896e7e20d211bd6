#pragma once
// The small layer over libvips that the still-image exports share: start-up, error texts,
// the pixel limit and the conversions to 8-bit RGB and RGBA.

#include <cstdint>
#include <filesystem>
#include <string>

#include <vips/vips8>

#include "core/result.h"
#include "stills/rgba_image.h"

namespace image_library {

// Starts libvips once per process; later calls do nothing. Every entry point that touches an
// image calls it first.
void start();

// The library's message for a failure, without the trailing line break it carries.
std::string error_text(const vips::VError& error);
// The message libvips left for a failed C call, cleared for the next one.
std::string take_error();

// Images whose header declares more pixels than this are refused before any pixel is decoded:
// a hostile or broken header must not make the process reserve gigabytes. Real photographs stay
// far below (a 150-megapixel camera frame is about 2^27).
inline constexpr uint64_t max_pixels = uint64_t{1} << 28;

// Refuses an image whose declared size is beyond `max_pixels`, with the reason in Spanish.
[[nodiscard]] Result<void> check_declared_size(const vips::VImage& image);

// 8-bit sRGB with exactly three bands (an alpha channel is dropped, not blended) or four (an
// image without alpha gets an opaque one). Grey, 16-bit and CMYK images are converted.
// Both only build the pipeline; they throw vips::VError when the image cannot be converted.
vips::VImage to_rgb8(vips::VImage image);
vips::VImage to_rgba8(vips::VImage image);

// An icon file holds one picture per size; the one with the most pixels (then the most colour
// bits) is the icon, for the export and the size probe alike. Its position in the directory (the
// "page" of the loader), 0 when the directory cannot be read.
int largest_icon_picture(const std::filesystem::path& path);

// Lanczos3 to exactly width × height, each axis scaled on its own, the kernel applied over the
// whole shrink (no box-filter pre-shrink, which libvips otherwise does for shrinks of 2× and
// more). Only builds the pipeline, under the lock of `let_go`; throws vips::VError.
vips::VImage resize_lanczos3(const vips::VImage& image, uint32_t width, uint32_t height);

// Drops the reference to a pipeline that may hold a resize: the holder of its last reference
// lets it go with this, never by letting the value run out of scope. libvips compiles SIMD code
// (orc) for a resize when it is built and frees it when the pipeline goes; orc frees without a
// lock of its own, and a free beside another thread's build or free corrupts its code memory.
// So builds and releases of resize pipelines take one process-wide lock, each only for that
// step: computing the pixels, the long part, runs beside the others.
void let_go(vips::VImage& pipeline);

// Computes the image (any pipeline) into RGBA pixels in memory.
[[nodiscard]] Result<RgbaImage> rgba_pixels(const vips::VImage& image);

}  // namespace image_library
