/*
 * Reads back what the lookbook export writes: a folder's names in sorted order, and the size and
 * RGBA pixels of WebP bytes through libwebp. webp_pixels takes its buffer size from webp_size, so
 * bytes that are not WebP give a 0 × 0 size and then an empty image.
 */
#include "stills/lookbook_checks.h"

#include <webp/decode.h>

#include <algorithm>

namespace lookbook_checks {

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  // Directory iteration has no set order, so the names are sorted before tests compare them.
  std::ranges::sort(names);
  return names;
}

std::pair<int, int> webp_size(const std::string& bytes) {
  int width = 0, height = 0;
  if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height)) {
    return {0, 0};
  }
  return {width, height};
}

RgbaImage webp_pixels(const std::string& bytes) {
  const auto [width, height] = webp_size(bytes);
  RgbaImage image{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                  std::vector<uint8_t>(size_t(width) * height * 4)};
  // An empty buffer means the header was not read; the decoder writes rows of width × 4 bytes.
  if (image.pixels.empty() ||
      WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         image.pixels.data(), image.pixels.size(), width * 4) == nullptr) {
    return {};
  }
  return image;
}

}  // namespace lookbook_checks
