#pragma once
// What the lookbook and the page's PDF summary say about a document: title, URL-safe
// identifier, pixel size, aspect-ratio label and orientation.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>


namespace lookbook_export {

// The first page as it is shown, in PDF points: the size that pdfinfo reports (its crop box), its
// sides swapped when the page is turned a quarter (Page rot 90 or 270), as viewers and pdftoppm
// show it. Later pages may differ in size and turn.
struct PdfPageInfo {
  uint32_t pages = 0;  // at least 1
  double width_pts = 0;
  double height_pts = 0;
  bool quarter_turned = false;  // the stored first page is shown turned by 90 or 270 degrees
};

struct PdfDocumentProbe {
  std::string id;  // slug of the title, never empty
  std::string title;
  uint32_t pages_count = 0;
  uint32_t width = 0;  // document pixel size
  uint32_t height = 0;
  std::string aspect_ratio;  // "2:3", or a reduced width:height pair such as "960:679"
  std::string orientation;   // "landscape" or "portrait"
};

// Keys in field order: id, title, pagesCount, width, height, aspectRatio, orientation.
nlohmann::ordered_json to_json(const PdfDocumentProbe& probe);

// The PDF's file stem ("catalogo" when the path has no usable file name).
std::string document_title(std::string_view pdf_path);

// Accents folded, ASCII lower-cased, runs of separators made one "-", everything else dropped.
std::string document_slug(std::string_view title);

// The nearest label of the common ratios within 0.08, else the reduced width:height pair.
std::string aspect_ratio_label(uint32_t width, uint32_t height);

// Follows the page size in points; square pages are portrait.
std::string document_orientation(double width_pts, double height_pts);

PdfDocumentProbe build_document_probe(std::string_view pdf_path, uint32_t pages, uint32_t width,
                                      uint32_t height, double width_pts, double height_pts);

}  // namespace lookbook_export
