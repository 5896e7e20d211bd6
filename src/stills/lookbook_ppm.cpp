/*
 * Reads the binary PPM pictures that pdftoppm writes. read_header checks the "P6" mark, then takes
 * width, height and maximum level through header_number, stopping at the first one it cannot read.
 * It accepts only 255 levels and non-zero sides, and leaves the file at the first pixel byte.
 * read_ppm_size stops after the header. decode_ppm also checks the pixel count against
 * image_library::max_pixels, then reads exactly width × height × 3 bytes. The File holder closes
 * the file on every return.
 */
#include "stills/lookbook_ppm.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/os_error.h"
#include "stills/image_library.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

bool is_white_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next number of the header: white space and comments ("#" to the end of the line) before
// it, one white space character after it. Nothing when the header has something else there.
std::optional<uint32_t> header_number(std::FILE* file) {
  int c = std::getc(file);
  // A comment runs up to its newline, and that newline then counts as white space. EOF ends the
  // skipping and fails the digit test below.
  while (is_white_space(c) || c == '#') {
    while (c == '#') {
      while (c != '\n' && c != EOF) c = std::getc(file);
    }
    c = std::getc(file);
  }
  if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  for (; c >= '0' && c <= '9'; c = std::getc(file)) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // The check runs after each digit, so the value stays far inside 64 bits: "4294967296" fails
    // on its last digit.
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  // Exactly one delimiter is consumed, so after the maximum level the file sits on the first
  // pixel, even when that pixel's byte is itself white space. A number ending at EOF fails here.
  if (!is_white_space(c)) return std::nullopt;
  return static_cast<uint32_t>(value);
}

Result<File> open_for_reading(const fs::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(core::os_error_text(errno));
  return file;
}

// Reads the header, leaving the file at the first pixel.
Result<PixelSize> read_header(std::FILE* file) {
  const int first = std::getc(file);
  const int second = std::getc(file);
  if (first != 'P' || second != '6') return fail("no es una imagen PPM binaria (P6)");
  const std::optional<uint32_t> width = header_number(file);
  const std::optional<uint32_t> height = width ? header_number(file) : std::nullopt;
  const std::optional<uint32_t> maxval = height ? header_number(file) : std::nullopt;
  if (!maxval) {
    // A read error is told apart from a header that is only malformed or cut short.
    if (std::ferror(file)) return fail(core::os_error_text(errno));
    return fail("la cabecera PPM está dañada o incompleta");
  }
  if (*maxval != 255) {
    return fail(fmt::format("la imagen PPM tiene {} niveles por canal; se esperaban 255", *maxval));
  }
  if (*width == 0 || *height == 0) {
    return fail(fmt::format("la imagen PPM declara {} × {} píxeles", *width, *height));
  }
  return PixelSize{*width, *height};
}

}  // namespace

Result<PixelSize> read_ppm_size(const fs::path& path) {
  Result<File> file = open_for_reading(path);
  if (!file) return fail(file.error());
  return read_header(file->get());
}

Result<RgbImage> decode_ppm(const fs::path& path) {
  Result<File> file = open_for_reading(path);
  if (!file) return fail(file.error());
  Result<PixelSize> size = read_header(file->get());
  if (!size) return fail(size.error());
  // The product is taken in 64 bits: 70000 × 70000 = 4.9e9 would wrap in 32.
  if (uint64_t{size->width} * size->height > image_library::max_pixels) {
    return fail(fmt::format("la página declara {} × {} píxeles, demasiados para procesarla",
                            size->width, size->height));
  }
  RgbImage image{size->width, size->height,
                 std::vector<uint8_t>(size_t{size->width} * size->height * 3)};
  const size_t read = std::fread(image.pixels.data(), 1, image.pixels.size(), file->get());
  if (read != image.pixels.size()) {
    // A short read is either a system error or a file that simply ends early; the second case
    // reports how many bytes came.
    if (std::ferror(file->get())) return fail(core::os_error_text(errno));
    return fail(fmt::format("la imagen PPM termina antes de tiempo: tiene {} de sus {} bytes de "
                            "píxeles",
                            read, image.pixels.size()));
  }
  return image;
}

}  // namespace lookbook_export
