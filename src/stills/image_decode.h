#pragma once
// Reading the input of an image export: three tiers, the first that yields an image wins.
//   1. the image library, in the format the file's extension names;
//   2. macOS `sips`, for extensions the library does not know, through a temporary PNG;
//   3. the user's ffmpeg, one PNG frame on a pipe.
// Tiers 1 and 2 fail silently; only the last tier's failure is reported. A picture that a tier
// could decode only in part (a file cut short) is that tier's failure, never an image.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "core/result.h"

namespace image_export {

// Tier 1. Nothing when the extension names no known format, the file does not decode as that
// format, or its header declares more pixels than the library is allowed to hold.
std::optional<vips::VImage> decode_by_extension(const std::filesystem::path& input);

// Whether tier 2 runs: the extension, ASCII-lower-cased, is not one the library reads
// (no extension, or one that is not UTF-8, counts as unknown).
bool takes_sips_tier(const std::filesystem::path& input);

// Tier 2's temporary PNG: "quorvex-decode-{pid}-{random}-{file name}.png" in the system temporary
// folder (core::scratch_name_part), the file name shortened at a character boundary so that the
// name stays within 255 bytes. A new name on every call.
std::filesystem::path sips_temporary_path(const std::filesystem::path& input);

// Tier 2. Runs `sips` from PATH; nothing when it is missing, fails, writes anything to standard
// error, or its PNG cannot be read.
std::optional<vips::VImage> decode_with_sips(const std::filesystem::path& input);

// Tier 3: decodes the frame ffmpeg writes as PNG on its standard output. An error line from
// ffmpeg fails the tier even when it exits with status 0.
[[nodiscard]] Result<vips::VImage> decode_with_ffmpeg(const std::string& ffmpeg_path,
                                                      const std::string& input_path);

// Decodes an image held in memory, its format taken from the content. The pixels are copied
// out, so the bytes need not outlive the image. The error is the library's text or the reason
// a declared size is refused.
[[nodiscard]] Result<vips::VImage> decode_image_from_memory(std::string_view bytes);

// The three tiers in order.
[[nodiscard]] Result<vips::VImage> decode_input_image(const std::string& ffmpeg_path,
                                                      const std::string& input_path);

}  // namespace image_export
