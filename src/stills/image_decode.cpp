#include "stills/image_decode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/scratch_paths.h"
#include "core/standard_folders.h"
#include "core/text.h"
#include "stills/image_library.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace image_export {
namespace {

constexpr std::array<std::string_view, 9> library_extensions = {
    "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "ico", "webp"};

// The seven formats; anything else a loader might accept from memory (SVG, PDF, HEIF) is refused.
constexpr std::array<std::string_view, 5> memory_loaders = {
    "pngload_buffer", "jpegload_buffer", "gifload_buffer", "tiffload_buffer", "webpload_buffer"};

constexpr size_t ffmpeg_error_lines = 8;

// The last `count` lines of a program's standard error, in order, joined with line feeds.
std::string last_lines(std::string_view raw, size_t count) {
  const std::string text = core::valid_utf8(raw);
  std::deque<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The extension without its dot, or nothing when the file name has none or it is not UTF-8.
std::optional<std::string> utf8_extension(const fs::path& input) {
  const std::string extension = input.extension().string();
  if (extension.empty() || !core::is_valid_utf8(extension)) return std::nullopt;
  return core::ascii_lowercase(extension.substr(1));
}

vips::VImage load_as(const std::string& extension, const std::string& path) {
  using vips::VImage;
  // Read once from top to bottom. A file cut short fails instead of coming out padded with grey.
  const auto streamed = [] {
    return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  if (extension == "jpg" || extension == "jpeg") return VImage::jpegload(path.c_str(), streamed());
  if (extension == "png") return VImage::pngload(path.c_str(), streamed());
  if (extension == "gif") return VImage::gifload(path.c_str(), streamed());
  if (extension == "tif" || extension == "tiff") return VImage::tiffload(path.c_str(), streamed());
  if (extension == "webp") return VImage::webpload(path.c_str(), streamed());
  // ImageMagick looks at the content unless the file name carries the format as a prefix.
  const auto whole = [] { return VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED); };
  if (extension == "bmp") return VImage::magickload(("BMP:" + path).c_str(), whole());
  if (extension == "ico") {
    return VImage::magickload(("ICO:" + path).c_str(), whole()->set("page", image_library::largest_icon_picture(path)));
  }
  throw vips::VError("no loader for this extension");
}

bool is_bmp_or_ico(std::string_view bytes) {
  return bytes.starts_with("BM") || bytes.starts_with(std::string_view("\0\0\1\0", 4));
}

bool loader_allowed(std::string_view loader, std::string_view bytes) {
  if (loader == "magickload_buffer") return is_bmp_or_ico(bytes);
  return std::ranges::find(memory_loaders, loader) != memory_loaders.end();
}

}  // namespace

std::optional<vips::VImage> decode_by_extension(const fs::path& input) {
  const std::optional<std::string> extension = utf8_extension(input);
  if (!extension || std::ranges::find(library_extensions, *extension) == library_extensions.end()) {
    return std::nullopt;
  }
  image_library::start();
  try {
    vips::VImage image = load_as(*extension, input.string());
    if (!image_library::check_declared_size(image)) return std::nullopt;
    // Decoded here, whole: a file that breaks half way must fail this tier and reach the next
    // ones, not the encoder after the image was reported loaded.
    return image.copy_memory();
  } catch (const vips::VError&) {
    return std::nullopt;
  }
}

bool takes_sips_tier(const fs::path& input) {
  const std::optional<std::string> extension = utf8_extension(input);
  return !extension || std::ranges::find(library_extensions, *extension) == library_extensions.end();
}

fs::path sips_temporary_path(const fs::path& input) {
  std::string name = input.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) name = "image";
  std::ranges::replace(name, '/', '_');
  return core::system_temporary_folder() /
         core::name_within_limit(fmt::format("quorvex-decode-{}-", core::scratch_name_part()), name, ".png");
}

std::optional<vips::VImage> decode_with_sips(const fs::path& input) {
  const fs::path temporary = sips_temporary_path(input);
  if (!core::is_valid_utf8(temporary.string())) return std::nullopt;
  const core::ScratchPath scratch(temporary);  // removed by the close path too
  const auto run = process::run_captured(
      {.program = "sips",
       .args = {"-s", "format", "png", media_program::media_path_argument(input.string()), "--out", temporary.string()}});
  if (!run) return std::nullopt;

  std::optional<vips::VImage> image;
  // A warning beside status 0 may be a picture read only in part: left to ffmpeg, which reads the
  // whole file or says what is wrong with it.
  if (run->code == 0 && core::trim_white_space(run->err).empty()) {
    image_library::start();
    try {
      vips::VImage png =
          vips::VImage::pngload(temporary.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
      // Decoded now: the file is removed below.
      if (image_library::check_declared_size(png)) image = png.copy_memory();
    } catch (const vips::VError&) {
    }
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return image;
}

Result<vips::VImage> decode_with_ffmpeg(const std::string& ffmpeg_path, const std::string& input_path) {
  const auto run = process::run_captured(
      {.program = ffmpeg_path,
       .args = {"-hide_banner", "-loglevel", "error", "-y", "-i", media_program::media_path_argument(input_path), "-frames:v", "1", "-f",
                "image2pipe", "-vcodec", "png", "pipe:1"}});
  if (!run) return fail(fmt::format("No se pudo ejecutar ffmpeg: {}", run.error()));
  // At this log level ffmpeg writes errors only. A picture it could decode only in part (a JPEG
  // cut short comes out with the missing rows filled flat) still ends with status 0.
  if (run->code != 0 || !core::trim_white_space(run->err).empty()) {
    return fail("No se pudo decodificar la imagen:\n" + last_lines(run->err, ffmpeg_error_lines));
  }
  auto image = decode_image_from_memory(run->out);
  if (!image) return fail(fmt::format("No se pudo leer la imagen decodificada: {}", image.error()));
  return image;
}

Result<vips::VImage> decode_image_from_memory(std::string_view bytes) {
  image_library::start();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) return fail(image_library::take_error());
  const char* nickname = vips_nickname_find(g_type_from_name(loader));
  if (nickname == nullptr || !loader_allowed(nickname, bytes)) {
    return fail(fmt::format("formato de imagen no admitido ({})", loader));
  }
  try {
    const vips::VImage image = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "", vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    if (auto size = image_library::check_declared_size(image); !size) return fail(size.error());
    return image.copy_memory();
  } catch (const vips::VError& error) {
    return fail(image_library::error_text(error));
  }
}

Result<vips::VImage> decode_input_image(const std::string& ffmpeg_path, const std::string& input_path) {
  if (auto image = decode_by_extension(input_path)) return *image;
  if (takes_sips_tier(input_path)) {
    if (auto image = decode_with_sips(input_path)) return *image;
  }
  return decode_with_ffmpeg(ffmpeg_path, input_path);
}

}  // namespace image_export
