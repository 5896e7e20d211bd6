#pragma once
// WebP encoding through libwebp's own API, shared by the image export and the lookbook pages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <webp/encode.h>

#include "core/result.h"
#include "stills/rgba_image.h"

namespace image_export {

// The image export scales its quality down: WebP at the JPEG quality looks the same and is
// larger than it needs to be.
inline constexpr float webp_quality_factor = 0.844f;

// The photo preset at the export's quality qw = min(100, max(20, q × 0.844)), with
// alpha_quality = qw truncated and plain (not sharp) RGB to YUV conversion.
[[nodiscard]] Result<WebPConfig> image_export_webp_config(uint8_t quality);
// The photo preset at q itself for colour and alpha, with the sharp RGB to YUV conversion.
[[nodiscard]] Result<WebPConfig> lookbook_webp_config(uint8_t quality);

// The name of a libwebp encoding error as its enumeration spells it ("VP8_ENC_ERROR_BAD_DIMENSION").
std::string webp_error_name(WebPEncodingError code);

struct WebpFree {
  void operator()(uint8_t* data) const { WebPFree(data); }
};
struct EncodedWebp {
  std::unique_ptr<uint8_t, WebpFree> data;
  size_t size = 0;
};

struct WebpPictureFree {
  void operator()(WebPPicture* picture) const;
};
using WebpPicture = std::unique_ptr<WebPPicture, WebpPictureFree>;

// A picture of the image's size in libwebp's ARGB layout, holding its own copy of the pixels.
// A failed import leaves it without pixels; encoding it then reports why.
WebpPicture import_rgba_picture(const RgbaImage& image);

// Encodes a picture into memory; the error names libwebp's code in the Spanish sentence.
[[nodiscard]] Result<EncodedWebp> encode_picture(WebPPicture& picture, const WebPConfig& config);

// Both steps at once.
[[nodiscard]] Result<EncodedWebp> encode_webp(const RgbaImage& image, const WebPConfig& config);

}  // namespace image_export
