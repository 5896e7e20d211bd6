#include "tools/image_probe.h"

#include <optional>
#include <string>

#include <vips/vips8>

#include "core/text.h"
#include "stills/image_library.h"
#include "stills/image_orientation.h"

namespace image_probe {
namespace {

enum class Decoder { jpeg, png, gif, tiff, webp, bmp, ico };

std::optional<Decoder> decoder_for(const std::filesystem::path& path) {
  std::string extension = core::ascii_lowercase(path.extension().string());
  if (extension == ".jpg" || extension == ".jpeg") return Decoder::jpeg;
  if (extension == ".png") return Decoder::png;
  if (extension == ".gif") return Decoder::gif;
  if (extension == ".tif" || extension == ".tiff") return Decoder::tiff;
  if (extension == ".webp") return Decoder::webp;
  if (extension == ".bmp") return Decoder::bmp;
  if (extension == ".ico") return Decoder::ico;
  return std::nullopt;
}

// Some loaders fail with a warning alone and leave the error buffer empty.
std::string library_words(const vips::VError& error) {
  std::string words = image_library::error_text(error);
  return words.empty() ? "the image header cannot be read" : words;
}

// Builds the image from its header; vips decodes pixels only when they are asked for, which
// this probe never does. The source loaders bypass the operation cache, so a file replaced
// under the same name is read afresh.
vips::VImage open_header(const std::filesystem::path& path, Decoder decoder) {
  using vips::VImage;
  auto sequential = [] { return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); };
  // Through ImageMagick, whose coder is named in front of the path: left to itself it would
  // guess the format from the content and read a PNG named .bmp.
  if (decoder == Decoder::bmp) return VImage::magickload(("BMP:" + path.string()).c_str(), sequential());
  // An icon's size is that of the picture the export reads: its largest, not its first.
  if (decoder == Decoder::ico) {
    return VImage::magickload(("ICO:" + path.string()).c_str(),
                              sequential()->set("page", image_library::largest_icon_picture(path)));
  }
  vips::VSource source = vips::VSource::new_from_file(path.c_str());
  switch (decoder) {
    case Decoder::jpeg: return VImage::jpegload_source(source, sequential());
    case Decoder::png: return VImage::pngload_source(source, sequential());
    case Decoder::gif: return VImage::gifload_source(source, sequential());
    case Decoder::tiff: return VImage::tiffload_source(source, sequential());
    default: return VImage::webpload_source(source, sequential());
  }
}

}  // namespace

Result<media_probe::MediaDimensions> probe_image_dimensions(const std::filesystem::path& path) {
  const std::string unreadable = "No se pudo leer la imagen: ";
  auto decoder = decoder_for(path);
  if (!decoder)
    return fail(unreadable + "no image decoder for the file extension \"" + path.extension().string() + "\"");
  image_library::start();
  try {
    vips::VImage image = open_header(path, *decoder);
    const auto width = static_cast<uint32_t>(image.width());
    const auto height = static_cast<uint32_t>(image.height());
    // The sides as shown, which the export writes: a portrait phone photo is stored lying down.
    if (image_library::shown_sideways(image)) return media_probe::MediaDimensions{height, width};
    return media_probe::MediaDimensions{width, height};
  } catch (const vips::VError& error) {
    vips_error_clear();
    return fail(unreadable + library_words(error));
  }
}

}  // namespace image_probe
