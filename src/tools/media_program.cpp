#include "tools/media_program.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/files.h"
#include "core/text.h"

namespace media_program {
namespace {

// The last normal component of a path, as a path library would give it: separators and "."
// components do not count; a path that ends in ".." or has no component has no file name.
std::optional<std::string_view> file_name_of(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

}  // namespace

Result<void> validate_media_program(std::string_view program, std::span<const std::string_view> allowed) {
  auto file_name = file_name_of(program);
  if (!file_name || !core::is_valid_utf8(*file_name)) return fail("invalid program path");
  std::string lowered = core::ascii_lowercase(*file_name);
  if (std::ranges::find(allowed, lowered) != allowed.end()) return {};
  return fail("program not allowed: " + std::string(*file_name));
}

std::string media_path_argument(std::string_view path) {
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

bool names_regular_file(std::string_view path) {
  // The system would stop reading the path at a NUL byte and look at another file.
  if (core::holds_nul_byte(path)) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

Result<void> require_input_file(std::string_view input_path) {
  if (names_regular_file(input_path)) return {};
  return fail("No se encontró el archivo de entrada: " + std::string(input_path));
}

}  // namespace media_program
