#pragma once
// Converting one still image into a JPEG, PNG or WebP file, optionally scaled down to fit a
// resolution preset; and the WebP encoder of the lookbook pages.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "stills/export_progress.h"
#include "stills/rgba_image.h"

namespace image_export {

// Before any work: an existing output file this user may not write is refused with the
// encoder's could-not-create message ("No se pudo crear el archivo WebP: {}" for WebP, "No se
// pudo crear el archivo de salida: {}" otherwise) around the system's text.
[[nodiscard]] Result<void> refuse_unwritable_output(const std::string& output_path,
                                                    const std::string& image_format);

// Quality 0 means 1 and anything above 100 means 100.
uint8_t clamp_quality(uint8_t quality);

// Converts `input_path` into `output_path`: "webp" or "png" as `image_format` says (any letter
// case), JPEG for every other value. Inputs the image library cannot read are decoded by `sips`
// or by `ffmpeg_path`. Reports 5, 28, 32, 35, 45 and, for WebP, 92. Returns the output path as
// received. The output appears complete or not at all.
[[nodiscard]] Result<std::string> convert_image_export_with_progress(
    const std::string& ffmpeg_path, const std::string& input_path, const std::string& output_path,
    const std::string& image_format, uint8_t quality, const std::string& resolution_preset,
    const ExportProgressCallback& progress);

// Writes one lookbook page as WebP at quality q (clamped to 1..100). Safe to call from several
// threads at once: each call has its own encoder state.
[[nodiscard]] Result<void> encode_rgba_to_webp_lookbook(const RgbaImage& image,
                                                        const std::string& output_path,
                                                        uint8_t quality);

}  // namespace image_export
