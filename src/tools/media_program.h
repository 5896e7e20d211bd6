#pragma once
// What the native side checks before it hands a path from the page to ffmpeg or ffprobe.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace media_program {

// File names a tool path may end in, compared after lower-casing the file name.
inline constexpr std::array<std::string_view, 4> kMediaToolNames{"ffmpeg", "ffmpeg.exe", "ffprobe",
                                                                 "ffprobe.exe"};
inline constexpr std::array<std::string_view, 2> kFfmpegNames{"ffmpeg", "ffmpeg.exe"};
inline constexpr std::array<std::string_view, 2> kFfprobeNames{"ffprobe", "ffprobe.exe"};

// Accepts `program` when its file name (last normal component; trailing separators and "."
// ignored), lower-cased, is one of `allowed`. Errors: "invalid program path" when there is no
// such UTF-8 file name, "program not allowed: {}" naming the file name in its own letter case.
// Looks at the text only, never at the file.
[[nodiscard]] Result<void> validate_media_program(std::string_view program,
                                                  std::span<const std::string_view> allowed);

// A path as a media tool's argument: a relative path beginning with "-" gets "./" in front so
// ffmpeg and ffprobe read it as a file, not as an option (or as standard input for "-").
// Every other path is returned unchanged. Use it for every input and output path.
std::string media_path_argument(std::string_view path);

// Whether `path` names an existing regular file (symbolic links followed; any error, and a NUL
// byte in the path, count as no).
bool names_regular_file(std::string_view path);

// Accepts a path that names an existing regular file (as above); otherwise
// "No se encontró el archivo de entrada: {}" with the path as received.
[[nodiscard]] Result<void> require_input_file(std::string_view input_path);

}  // namespace media_program
