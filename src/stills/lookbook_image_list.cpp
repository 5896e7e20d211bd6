/*
 * Reads the listing that `pdfimages -list` prints and turns it into one ListedImage per row.
 * parse_image_list checks the exact 16-column header, then a rule of dashes, and then requires
 * every later line to be a readable row. Any line that breaks this fails the whole listing and
 * names its 1-based line. list_pdf_images runs the tool and hands its standard output to the
 * parser. is_listed_picture lets the page phase keep only extracted files whose page and number
 * the listing marks as "image".
 */
#include "stills/lookbook_image_list.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "stills/lookbook_pdf.h"
#include "stills/lookbook_text.h"

namespace lookbook_export {
namespace {

constexpr std::array<std::string_view, 16> header_columns = {
    "page", "num",    "type",   "width", "height", "color", "comp", "bpc",
    "enc",  "interp", "object", "ID",    "x-ppi",  "y-ppi", "size", "ratio"};
// Only these four type names are accepted; any other word in the third column makes the row
// unreadable.
constexpr std::array<std::string_view, 4> image_types = {"image", "mask", "smask", "stencil"};

Result<std::vector<ListedImage>> unreadable(size_t line_number, std::string_view line) {
  return fail(fmt::format("No se pudo interpretar la lista de imágenes del PDF (línea {}): {}",
                          line_number, line));
}

// Decimal digits only, no sign.
std::optional<uint32_t> listed_number(std::string_view text) {
  // parse_u32 only sees text made entirely of digits, so "+3", "-1" or an empty column are refused
  // before it.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return parse_u32(text);
}

}  // namespace

std::optional<ListedImage> read_listed_row(std::string_view line) {
  const std::vector<std::string_view> columns = split_white_space(line);
  // Fewer than five columns is unreadable; columns after the fifth are never looked at.
  if (columns.size() < 5) return std::nullopt;
  const std::optional<uint32_t> page = listed_number(columns[0]);
  const std::optional<uint32_t> number = listed_number(columns[1]);
  const std::optional<uint32_t> width = listed_number(columns[3]);
  const std::optional<uint32_t> height = listed_number(columns[4]);
  if (!page || !number || std::ranges::find(image_types, columns[2]) == image_types.end() ||
      !width || !height) {
    return std::nullopt;
  }
  return ListedImage{.page = *page, .number = *number, .type = std::string(columns[2]),
                     .width = *width, .height = *height};
}

Result<std::vector<ListedImage>> parse_image_list(std::string_view output) {
  const std::string text = core::valid_utf8(output);
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) return unreadable(1, "");
  if (!std::ranges::equal(split_white_space(lines[0]), header_columns)) {
    return unreadable(1, lines[0]);
  }
  // A missing second line counts as empty; "-----" passes, while "-- --" fails because of its
  // inner space.
  const std::string_view rule = core::trim_white_space(lines.size() > 1 ? lines[1] : "");
  if (rule.empty() || rule.find_first_not_of('-') != std::string_view::npos) {
    return unreadable(2, lines.size() > 1 ? lines[1] : "");
  }
  std::vector<ListedImage> listing;
  for (size_t i = 2; i < lines.size(); ++i) {
    std::optional<ListedImage> row = read_listed_row(lines[i]);
    // A single bad row fails the whole listing. A header and rule with no rows gives an empty
    // list.
    if (!row) return unreadable(i + 1, lines[i]);
    listing.push_back(std::move(*row));
  }
  return listing;
}

Result<std::vector<ListedImage>> list_pdf_images(const std::filesystem::path& tool,
                                                 const std::string& pdf_path) {
  Result<PopplerOutcome> run = run_poppler_command(tool, {"-list", pdf_path});
  if (!run) return fail(run.error());
  if (run->code != 0) {
    return fail("No se pudo leer la lista de imágenes del PDF:\n" + tool_error_text(*run));
  }
  return parse_image_list(run->out);
}

// Rows of type mask, smask or stencil with the same page and number do not count.
bool is_listed_picture(const std::vector<ListedImage>& listing, uint32_t page, uint32_t number) {
  return std::ranges::any_of(listing, [&](const ListedImage& row) {
    return row.page == page && row.number == number && row.type == "image";
  });
}

}  // namespace lookbook_export
