#pragma once
#include <cstdint>
#include <vector>

// Decoded pixels, 8 bits per channel in R, G, B, A order, rows top to bottom without padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 bytes
};
