#pragma once
// The pictures pdftoppm writes when no other format is asked for: binary PPM ("P6"), three
// channels of 8 bits. Writing them is far quicker than writing PNG, whose compression takes most
// of a page's rendering time.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"
#include "stills/lookbook_pdf.h"

namespace lookbook_export {

// Decoded pixels, R, G, B, rows top to bottom without padding.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 3 bytes
};

// The width and height that the file's header declares. The error (in Spanish, without the
// file's name) tells what is wrong with the file: not a P6 PPM, a damaged header, another depth
// than 8 bits.
[[nodiscard]] Result<PixelSize> read_ppm_size(const std::filesystem::path& path);

// The whole picture. The header's size is checked against image_library::max_pixels before any
// pixel memory is taken; a file cut short fails, never gives a partial picture.
[[nodiscard]] Result<RgbImage> decode_ppm(const std::filesystem::path& path);

}  // namespace lookbook_export
