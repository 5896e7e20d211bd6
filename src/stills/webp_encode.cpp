#include "stills/webp_encode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace image_export {
namespace {

// The photo preset at `quality`, with the fields both encoders set alike.
Result<WebPConfig> photo_config(float quality) {
  WebPConfig config;
  // WebPConfigInitInternal also validates the preset it fills in.
  if (!WebPConfigInitInternal(&config, WEBP_PRESET_PHOTO, quality, WEBP_ENCODER_ABI_VERSION)) {
    return fail("No se pudo inicializar libwebp");
  }
  config.lossless = 0;
  config.method = 4;
  config.autofilter = 1;
  config.alpha_compression = 1;
  config.thread_level = 1;
  return config;
}

bool fits_webp(const RgbaImage& image) {
  return image.width <= WEBP_MAX_DIMENSION && image.height <= WEBP_MAX_DIMENSION &&
         image.pixels.size() >= size_t{image.width} * image.height * 4;
}

std::string encoding_failure(WebPEncodingError code) {
  return fmt::format("Error al codificar WebP (libwebp): {}", webp_error_name(code));
}

}  // namespace

Result<WebPConfig> image_export_webp_config(uint8_t quality) {
  const float scaled = std::min(100.0f, std::max(20.0f, float(quality) * webp_quality_factor));
  auto config = photo_config(scaled);
  if (!config) return config;
  config->alpha_quality = static_cast<int>(scaled);
  config->use_sharp_yuv = 0;
  return config;
}

Result<WebPConfig> lookbook_webp_config(uint8_t quality) {
  auto config = photo_config(float(quality));
  if (!config) return config;
  config->alpha_quality = quality;
  config->use_sharp_yuv = 1;
  return config;
}

std::string webp_error_name(WebPEncodingError code) {
  static constexpr std::array<const char*, VP8_ENC_ERROR_LAST + 1> names = {
      "VP8_ENC_OK",
      "VP8_ENC_ERROR_OUT_OF_MEMORY",
      "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY",
      "VP8_ENC_ERROR_NULL_PARAMETER",
      "VP8_ENC_ERROR_INVALID_CONFIGURATION",
      "VP8_ENC_ERROR_BAD_DIMENSION",
      "VP8_ENC_ERROR_PARTITION0_OVERFLOW",
      "VP8_ENC_ERROR_PARTITION_OVERFLOW",
      "VP8_ENC_ERROR_BAD_WRITE",
      "VP8_ENC_ERROR_FILE_TOO_BIG",
      "VP8_ENC_ERROR_USER_ABORT",
      "VP8_ENC_ERROR_LAST",
  };
  const auto index = static_cast<size_t>(code);
  if (index < names.size()) return names[index];
  return fmt::format("WebPEncodingError {}", index);
}

void WebpPictureFree::operator()(WebPPicture* picture) const {
  WebPPictureFree(picture);
  delete picture;
}

WebpPicture import_rgba_picture(const RgbaImage& image) {
  WebpPicture picture(new WebPPicture);
  WebPPictureInit(picture.get());
  picture->use_argb = 1;
  picture->width = static_cast<int>(std::min<uint32_t>(image.width, INT32_MAX));
  picture->height = static_cast<int>(std::min<uint32_t>(image.height, INT32_MAX));
  // The import's result is not consulted: WebPEncode reports a picture without pixels. A picture
  // beyond libwebp's largest side is not imported at all: WebPEncode refuses its size before
  // looking at pixels, and the import would only allocate a copy to throw away.
  if (fits_webp(image)) {
    WebPPictureImportRGBA(picture.get(), image.pixels.data(), static_cast<int>(image.width * 4));
  }
  return picture;
}

Result<EncodedWebp> encode_picture(WebPPicture& picture, const WebPConfig& config) {
  if (!WebPValidateConfig(&config)) return fail(encoding_failure(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EncodedWebp encoded;
  const bool encoded_ok = WebPEncode(&config, &picture) != 0;
  encoded.data.reset(writer.mem);  // released with WebPFree on every path
  if (!encoded_ok) return fail(encoding_failure(picture.error_code));
  encoded.size = writer.size;
  return encoded;
}

Result<EncodedWebp> encode_webp(const RgbaImage& image, const WebPConfig& config) {
  WebpPicture picture = import_rgba_picture(image);
  return encode_picture(*picture, config);
}

}  // namespace image_export
