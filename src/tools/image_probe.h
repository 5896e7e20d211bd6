#pragma once
// The pixel size of a still image, read from its header alone.

#include <filesystem>

#include "core/result.h"
#include "tools/media_probe.h"

namespace image_probe {

// Opens the file with the decoder its extension names (letter case ignored): JPEG (.jpg, .jpeg),
// PNG, GIF, TIFF (.tif, .tiff), WebP, BMP and ICO; reads the header only, no pixel data. The size
// is the one shown: a photo whose orientation turns it by a quarter reports its sides swapped.
// Any failure: "No se pudo leer la imagen: {}" with the image library's words.
[[nodiscard]] Result<media_probe::MediaDimensions> probe_image_dimensions(const std::filesystem::path& path);

}  // namespace image_probe
