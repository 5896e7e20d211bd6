#pragma once
// What `pdfimages -list` says about each image it would extract: which are the pictures of a
// page, and which are only masks. Read strictly, so that a listing in an unknown form stops the
// export instead of letting a mask through.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lookbook_export {

// One row of the listing. `number` is the image number that the extracted file's name carries
// after the page (img-007-002.jpg: page 7, number 2).
struct ListedImage {
  uint32_t page = 0;
  uint32_t number = 0;
  std::string type;  // "image", "mask", "smask" or "stencil"
  uint32_t width = 0;  // in the image's own pixels
  uint32_t height = 0;
  friend bool operator==(const ListedImage&, const ListedImage&) = default;
};

// A row's first five columns: page and number (decimal digits), a type the tool documents,
// width and height (decimal digits). The columns after them are not read: the object ID is two
// numbers, "[inline]" for an image written into the page's content or "[none]".
std::optional<ListedImage> read_listed_row(std::string_view line);

// The header, its rule of dashes, then one readable row per image. Anything else fails with
// "No se pudo interpretar la lista de imágenes del PDF (línea {}): {}", naming the line.
[[nodiscard]] Result<std::vector<ListedImage>> parse_image_list(std::string_view output);

// Runs `pdfimages -list` on the PDF: a start failure gives "No se pudo ejecutar {}: {}", an
// exit status other than 0 "No se pudo leer la lista de imágenes del PDF:" followed by a line
// break and the tool's standard error.
[[nodiscard]] Result<std::vector<ListedImage>> list_pdf_images(const std::filesystem::path& tool,
                                                               const std::string& pdf_path);

// True when the listing reports the page's image of that number with type "image".
bool is_listed_picture(const std::vector<ListedImage>& listing, uint32_t page, uint32_t number);

}  // namespace lookbook_export
