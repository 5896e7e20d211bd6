#pragma once
// Poppler's command-line tools: finding and running them, and what pdfinfo and
// `pdfimages -list` tell about a PDF.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "stills/lookbook_document.h"
#include "stills/lookbook_image_list.h"

namespace lookbook_export {

// The folders searched after the packaged tools and PATH, in order.
inline constexpr std::string_view poppler_fixed_folders[] = {"/opt/homebrew/bin", "/usr/local/bin",
                                                              "/usr/bin"};

struct PopplerOutcome {
  int code = 0;  // exit code, -1 when a signal ended the tool
  std::string out;
  std::string err;
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// True for a regular file, following symbolic links; false when it cannot be told.
bool names_regular_file(const std::filesystem::path& path);

// The packaged tool, then PATH, then the fixed folders; the first regular file wins.
[[nodiscard]] Result<std::filesystem::path> resolve_poppler_tool(std::string_view name);

// Runs the tool with empty standard input and both outputs captured; only a failed start is
// an error, the caller judges the exit code.
[[nodiscard]] Result<PopplerOutcome> run_poppler_command(const std::filesystem::path& tool,
                                                         const std::vector<std::string>& args);

// The whole standard error of a failed run, for the messages that end in it.
std::string tool_error_text(const PopplerOutcome& outcome);

[[nodiscard]] Result<PdfPageInfo> parse_pdf_info(std::string_view pdfinfo_output);
[[nodiscard]] Result<PdfPageInfo> probe_pdf_info(std::string_view pdf_path);

// The largest picture (type "image") of a `pdfimages -list` table, the later row among equal
// areas; rows that cannot be read are passed over. Its sides are the picture's stored pixels.
std::optional<ListedImage> largest_listed_image(std::string_view pdfimages_list_output);

// Whether `pdfinfo -f N -l N` names page N as turned by a quarter ("Page N rot:" 90 or 270).
bool listed_page_quarter_turned(std::string_view pdfinfo_output, uint32_t page);

// A page as it is shown, in PDF points: pdfinfo's size of it (its crop box), the sides swapped
// when the page is turned by a quarter.
struct PageSides {
  double width_pts = 0;
  double height_pts = 0;
  friend bool operator==(const PageSides&, const PageSides&) = default;
};

// Pages 1 to `pages` as `pdfinfo -f 1 -l {pages}` lists them ("Page N size:" and "Page N rot:");
// a page whose size cannot be read there is taken as `unread`.
std::vector<PageSides> parse_page_sides(std::string_view pdfinfo_output, uint32_t pages,
                                        PageSides unread);

// Every page of the document as shown; a page pdfinfo does not size takes the first page's sides.
[[nodiscard]] Result<std::vector<PageSides>> probe_page_sides(std::string_view pdf_path,
                                                              const PdfPageInfo& first_page);

// The longer page side becomes 1920 pixels, the other keeps the page's proportion.
PixelSize fallback_pixel_dimensions(double width_pts, double height_pts);

// The largest embedded picture's size as shown (its sides swapped when its own page is turned by
// a quarter, which pdfinfo tells for a page after the first), or the fallback of the first page's
// shown sides when pdfimages is missing, fails or finds no picture. Only a pdfimages that cannot
// be started, and a pdfinfo that cannot be started or fails, are errors.
[[nodiscard]] Result<PixelSize> resolve_document_pixel_dimensions(std::string_view pdf_path,
                                                                  const PdfPageInfo& page);

// pdfinfo, then the pixel size, then the description; the first error ends it.
[[nodiscard]] Result<PdfDocumentProbe> probe_pdf_document(std::string_view pdf_path);

// The page count of the whole probe above (pdfimages included).
[[nodiscard]] Result<uint32_t> probe_pdf_pages(std::string_view pdf_path);

}  // namespace lookbook_export
