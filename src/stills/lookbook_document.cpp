/*
 * Builds the probe of a PDF document from its path and page size: the title is the file name
 * without its extension, the id is that title turned into a lowercase ASCII slug, the aspect ratio
 * is the nearest common label or else the reduced ratio, and the orientation comes from the sizes
 * in points. Title and id fall back to the same word, so a path with no usable name gives that
 * word for both.
 */
#include "stills/lookbook_document.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "stills/lookbook_text.h"

namespace lookbook_export {
namespace {

constexpr std::string_view fallback_identifier = "catalogo";

struct FoldRange {
  char32_t first;
  char32_t last;
  char letter;
};

// Latin letters with accents and their plain letter; code points in between that are not
// listed (Ð, ×, Þ, Ć…đ, Ĝ…ĩ, Ĳ…ŋ, Ŕ…ũ, Ŵ, ŵ) stay as they are and are dropped later.
constexpr std::array<FoldRange, 26> fold_table{{
    {0x00C0, 0x00C6, 'a'}, {0x00E0, 0x00E6, 'a'}, {0x0100, 0x0105, 'a'},
    {0x00C7, 0x00C7, 'c'}, {0x00E7, 0x00E7, 'c'},
    {0x00C8, 0x00CB, 'e'}, {0x00E8, 0x00EB, 'e'}, {0x0112, 0x011B, 'e'},
    {0x00CC, 0x00CF, 'i'}, {0x00EC, 0x00EF, 'i'}, {0x012A, 0x0131, 'i'},
    {0x00D1, 0x00D1, 'n'}, {0x00F1, 0x00F1, 'n'},
    {0x00D2, 0x00D6, 'o'}, {0x00D8, 0x00D8, 'o'}, {0x00F2, 0x00F6, 'o'}, {0x00F8, 0x00F8, 'o'},
    {0x014C, 0x0153, 'o'},
    {0x00D9, 0x00DC, 'u'}, {0x00F9, 0x00FC, 'u'}, {0x016A, 0x0173, 'u'},
    {0x00DD, 0x00DD, 'y'}, {0x00FD, 0x00FD, 'y'}, {0x00FF, 0x00FF, 'y'}, {0x0176, 0x0178, 'y'},
    {0x00DF, 0x00DF, 's'},
}};

// A linear scan; the ranges do not overlap, so their order does not matter. Ligatures fold to one
// letter: Æ gives a, Œ gives o, ß gives s.
char32_t fold_accent(char32_t c) {
  for (const FoldRange& range : fold_table) {
    if (c >= range.first && c <= range.last) return static_cast<char32_t>(range.letter);
  }
  return c;
}

bool is_slug_separator(std::string_view character) {
  return character == "-" || character == "_" || is_white_space_character(character);
}

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

struct AspectRatio {
  std::string_view label;
  double value;
};

constexpr std::array<AspectRatio, 9> aspect_ratio_table{{
    {"1:1", 1.0}, {"4:5", 0.8}, {"3:4", 0.75}, {"2:3", 0.6666666666666666},
    {"9:16", 0.5625}, {"16:9", 1.7777777777777777}, {"3:2", 1.5},
    {"4:3", 1.3333333333333333}, {"21:9", 2.3333333333333335},
}};

// An absolute distance between ratios: 1920 × 1080 is 1.7778, within 0.08 of 16:9, while 1000 ×
// 500 is 2.0, 0.22 from 16:9 and 0.33 from 21:9, so it takes the fallback.
constexpr double aspect_ratio_tolerance = 0.08;

// w × 1000 to the nearest whole number, at least 1.
uint64_t thousandfold(uint32_t side) {
  // Sides are whole numbers, so the factor 1000 cancels when the fraction is reduced: 1000 × 500
  // gives 1000000 and 500000, which reduce to 2:1.
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::round(static_cast<double>(side) * 1000.0)));
}

}  // namespace

nlohmann::ordered_json to_json(const PdfDocumentProbe& probe) {
  return {
      {"id", probe.id},
      {"title", probe.title},
      {"pagesCount", probe.pages_count},
      {"width", probe.width},
      {"height", probe.height},
      {"aspectRatio", probe.aspect_ratio},
      {"orientation", probe.orientation},
  };
}

std::string document_title(std::string_view pdf_path) {
  const std::filesystem::path name = std::filesystem::path(pdf_path).filename();
  const std::string name_text = name.string();
  if (name_text.empty() || name_text == "." || name_text == ".." || !core::is_valid_utf8(name_text)) {
    return std::string(fallback_identifier);
  }
  std::string stem = name.stem().string();
  return stem.empty() ? name_text : stem;
}

// Worked trace: "Verano Día_2" gives "verano-dia-2". Separators at the start are skipped and a run
// of them gives one dash; any other character (such as &) is dropped without ending that run, so
// "a & b" gives "a-b".
std::string document_slug(std::string_view title) {
  std::string slug;
  bool last_was_dash = false;
  const std::string text = core::valid_utf8(title);
  for (std::string_view character : utf8_characters(text)) {
    const char32_t c = fold_accent(code_point_of(character));
    if (is_ascii_alphanumeric(c)) {
      slug.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
      last_was_dash = false;
    } else if (is_slug_separator(character)) {
      if (!last_was_dash && !slug.empty()) {
        slug.push_back('-');
        last_was_dash = true;
      }
    }
  }
  // A trailing dash is cut; a title with no letters or digits left ends as the fallback.
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string(fallback_identifier) : slug;
}

std::string aspect_ratio_label(uint32_t width, uint32_t height) {
  // A zero side gives 1:1 instead of dividing by zero.
  if (width == 0 || height == 0) return "1:1";
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  std::optional<AspectRatio> nearest;
  double nearest_distance = std::numeric_limits<double>::infinity();
  for (const AspectRatio& candidate : aspect_ratio_table) {
    const double distance = std::abs(ratio - candidate.value);
    // Strict comparison: on a tie the earlier entry of the table keeps the place.
    if (!nearest || distance < nearest_distance) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  if (nearest && nearest_distance <= aspect_ratio_tolerance) return std::string(nearest->label);

  const uint64_t a = thousandfold(width);
  const uint64_t b = thousandfold(height);
  uint64_t divisor = std::gcd(a, b);
  if (divisor == 0) divisor = 1;
  return fmt::format("{}:{}", a / divisor, b / divisor);
}

std::string document_orientation(double width_pts, double height_pts) {
  // Landscape only when the width exceeds the height by at least the double epsilon; equal sides
  // give portrait.
  const bool wider = width_pts > height_pts &&
                     width_pts - height_pts >= std::numeric_limits<double>::epsilon();
  return wider ? "landscape" : "portrait";
}

PdfDocumentProbe build_document_probe(std::string_view pdf_path, uint32_t pages, uint32_t width,
                                      uint32_t height, double width_pts, double height_pts) {
  std::string title = document_title(pdf_path);
  std::string id = document_slug(title);
  return PdfDocumentProbe{
      .id = std::move(id),
      .title = std::move(title),
      .pages_count = pages,
      .width = width,
      .height = height,
      .aspect_ratio = aspect_ratio_label(width, height),
      .orientation = document_orientation(width_pts, height_pts),
  };
}

}  // namespace lookbook_export
