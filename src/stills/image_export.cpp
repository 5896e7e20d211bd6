#include "stills/image_export.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/output_file.h"
#include "core/os_error.h"
#include "core/text.h"
#include "stills/image_colour.h"
#include "stills/image_decode.h"
#include "stills/image_fit.h"
#include "stills/image_library.h"
#include "stills/image_orientation.h"
#include "stills/webp_encode.h"

namespace fs = std::filesystem;

namespace image_export {
namespace {

enum class OutputFormat { jpeg, png, webp };

OutputFormat output_format(std::string_view requested) {
  const std::string format = core::ascii_lowercase(requested);
  if (format == "webp") return OutputFormat::webp;
  if (format == "png") return OutputFormat::png;
  return OutputFormat::jpeg;
}

// The encoders' could-not-create messages, around the system's text.
std::string creation_failure_text(OutputFormat format, std::string_view reason) {
  if (format == OutputFormat::webp) return fmt::format("No se pudo crear el archivo WebP: {}", reason);
  return fmt::format("No se pudo crear el archivo de salida: {}", reason);
}

// Turned as the photo's orientation says before the fit, so that the preset's box meets the
// sides a viewer shows.
Result<vips::VImage> fit_to_preset(const vips::VImage& decoded, const std::string& preset) {
  try {
    const vips::VImage image = image_library::upright(decoded);
    const ImageSize source{uint32_t(image.width()), uint32_t(image.height())};
    const std::optional<ImageSize> target = scaled_size(source, preset);
    if (!target) return image;
    return image_library::resize_lanczos3(image, target->width, target->height);
  } catch (const vips::VError& error) {
    return fail(fmt::format("No se pudo ajustar la resolución: {}", image_library::error_text(error)));
  }
}

// JPEG and PNG: the library's encoder writes through its own small buffer into the file.
using LibrarySave = void (*)(const vips::VImage&, const vips::VTarget&, uint8_t quality);

void save_jpeg(const vips::VImage& image, const vips::VTarget& target, uint8_t quality) {
  image_library::to_rgb8(image).jpegsave_target(
      target, vips::VImage::option()->set("Q", int(quality))->set("strip", true));
}

void save_png(const vips::VImage& image, const vips::VTarget& target, uint8_t) {
  image_library::to_rgba8(image).pngsave_target(target, vips::VImage::option()->set("strip", true));
}

struct LibraryEncoder {
  const char* progress_label;
  const char* failure;  // the encoder's message, around the library's text
  LibrarySave save;
};

constexpr LibraryEncoder jpeg_encoder{"Codificando JPEG…", "Error al exportar JPEG: {}", save_jpeg};
constexpr LibraryEncoder png_encoder{"Codificando PNG…", "Error al exportar PNG: {}", save_png};

Result<void> encode_with_library(const LibraryEncoder& encoder, const vips::VImage& image,
                                 const fs::path& output, uint8_t quality,
                                 const ExportProgressCallback& progress) {
  report_progress(progress, 45, encoder.progress_label);
  auto file = core::OutputFile::create(output);
  if (!file) return fail(creation_failure_text(OutputFormat::jpeg, file.error()));
  try {
    encoder.save(image, vips::VTarget::new_to_descriptor(file->descriptor()), quality);
  } catch (const vips::VError& error) {
    return fail(fmt::format(fmt::runtime(encoder.failure), image_library::error_text(error)));
  }
  if (auto moved = file->commit(); !moved) {
    return fail(fmt::format("No se pudo guardar el archivo de salida: {}", moved.error()));
  }
  return {};
}

Result<void> write_webp_file(const EncodedWebp& encoded, const fs::path& output) {
  auto file = core::OutputFile::create(output);
  if (!file) return fail(creation_failure_text(OutputFormat::webp, file.error()));
  auto written = file->write_all({reinterpret_cast<const char*>(encoded.data.get()), encoded.size});
  if (written) written = file->commit();
  if (!written) return fail(fmt::format("Error al escribir WebP: {}", written.error()));
  return {};
}

// Lets go of `image` (and with it the decoded pixels) once its scaled pixels are computed.
Result<void> encode_webp_export(vips::VImage& image, const fs::path& output, uint8_t quality,
                                const ExportProgressCallback& progress) {
  report_progress(progress, 45, "Codificando WebP…");
  // The scaled pixels are computed here, as the pipeline runs.
  auto pixels = image_library::rgba_pixels(image);
  image_library::let_go(image);
  if (!pixels) return fail(fmt::format("No se pudo leer la imagen decodificada: {}", pixels.error()));
  auto config = image_export_webp_config(quality);
  if (!config) return fail(config.error());
  WebpPicture picture = import_rgba_picture(*pixels);
  // The picture holds its own copy: ours goes before the encoder allocates its planes.
  *pixels = {};
  auto encoded = encode_picture(*picture, *config);
  if (!encoded) return fail(encoded.error());
  if (auto written = write_webp_file(*encoded, output); !written) return written;
  report_progress(progress, 92, "Guardando WebP…");
  return {};
}

Result<void> encode_output(vips::VImage image, const fs::path& output, OutputFormat format,
                           uint8_t quality, const ExportProgressCallback& progress) {
  if (format == OutputFormat::webp) return encode_webp_export(image, output, quality, progress);
  const LibraryEncoder& encoder = format == OutputFormat::png ? png_encoder : jpeg_encoder;
  Result<void> encoded = encode_with_library(encoder, image, output, quality, progress);
  image_library::let_go(image);
  return encoded;
}

}  // namespace

Result<void> refuse_unwritable_output(const std::string& output_path, const std::string& image_format) {
  if (auto writable = core::refuse_unwritable_output(output_path); !writable) {
    return fail(creation_failure_text(output_format(image_format), writable.error()));
  }
  return {};
}

uint8_t clamp_quality(uint8_t quality) { return std::clamp<uint8_t>(quality, 1, 100); }

Result<std::string> convert_image_export_with_progress(
    const std::string& ffmpeg_path, const std::string& input_path, const std::string& output_path,
    const std::string& image_format, uint8_t quality, const std::string& resolution_preset,
    const ExportProgressCallback& progress) {
  const fs::path output(output_path);
  // Removed again unless the export succeeds.
  Result<core::OutputFolders> folders = core::OutputFolders::make(output);
  if (!folders) return fail(folders.error());

  report_progress(progress, 5, "Leyendo imagen…");
  auto decoded = decode_input_image(ffmpeg_path, input_path);
  if (!decoded) return fail(decoded.error());
  report_progress(progress, 28, "Imagen cargada");
  report_progress(progress, 32, "Ajustando resolución…");

  auto fitted = fit_to_preset(*decoded, resolution_preset);
  // The scaled pipeline keeps what it needs: the encoder alone decides when the pixels go.
  *decoded = vips::VImage();
  if (!fitted) return fail(fitted.error());
  report_progress(progress, 35, "Resolución lista");

  // The output carries no profile: its values must already be sRGB. The encoder must hold the
  // last reference to the pipeline (see image_library::let_go), so ours goes first. The library's
  // image has no move: std::move would copy it and keep our reference, and with it the decoded
  // picture, alive through the encode; std::exchange leaves ours empty.
  vips::VImage in_srgb = image_library::in_srgb_colours(*fitted);
  image_library::let_go(*fitted);
  auto encoded = encode_output(std::exchange(in_srgb, vips::VImage()), output,
                               output_format(image_format), clamp_quality(quality), progress);
  if (!encoded) return fail(encoded.error());

  std::error_code error;
  if (!fs::is_regular_file(output, error)) {
    return fail(fmt::format("La conversión terminó pero no se creó el archivo: {}", output_path));
  }
  folders->keep();
  return output_path;
}

Result<void> encode_rgba_to_webp_lookbook(const RgbaImage& image, const std::string& output_path,
                                          uint8_t quality) {
  auto config = lookbook_webp_config(clamp_quality(quality));
  if (!config) return fail(config.error());
  auto encoded = encode_webp(image, *config);
  if (!encoded) return fail(encoded.error());
  return write_webp_file(*encoded, output_path);
}

}  // namespace image_export
