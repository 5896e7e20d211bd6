#pragma once
// Small readings of what the lookbook writes, shared by its tests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "stills/rgba_image.h"

namespace lookbook_checks {

// The names in the folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Width and height of WebP bytes; (0, 0) when they are not WebP.
std::pair<int, int> webp_size(const std::string& bytes);

// The decoded pixels of WebP bytes; an empty image when they are not WebP.
RgbaImage webp_pixels(const std::string& bytes);

}  // namespace lookbook_checks
