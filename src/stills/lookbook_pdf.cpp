/*
 * Probes a PDF through Poppler's pdfinfo and pdfimages for its page count, the first page's size
 * in points, each page's sides and the document's pixel size. Sizes are swapped when pdfinfo
 * reports a quarter turn. The pixel size comes from the largest embedded picture, or from a
 * 1920-pixel long side when no picture can be read. Each tool is looked up again on every call
 * through resolve_poppler_tool and started through run_poppler_command. probe_pdf_document chains
 * probe_pdf_info and resolve_document_pixel_dimensions, and probe_pdf_pages keeps only the count
 * from that whole probe.
 */
#include "stills/lookbook_pdf.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"
#include "stills/lookbook_image_list.h"
#include "stills/lookbook_text.h"
#include "tools/bundled_tools.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

// Long side of the fallback pixel size; the short side is scaled from it in the page's proportion.
constexpr uint32_t fallback_long_side = 1920;

// The first executable regular file named `name` in the folders of PATH ("" meaning the
// working folder, as the shell reads it).
std::optional<fs::path> find_on_search_path(std::string_view name) {
  // Without a PATH variable no folder is searched, while an empty PATH still yields one empty
  // entry, read as the working folder.
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  std::string_view folders = search_path;
  while (true) {
    // Walks every colon-separated entry, empty ones included: "/usr/bin::/bin" tries /usr/bin,
    // ".", then /bin, and stops after the entry with no colon after it.
    const size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (names_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

// Candidates run in order: bundled tool, PATH hit, then fixed folders, each path kept once at its
// first place; the bundled path is added unchecked and only tested later by resolve_poppler_tool.
std::vector<fs::path> poppler_tool_candidates(std::string_view name) {
  std::vector<fs::path> candidates;
  const auto add = [&candidates](const fs::path& path) {
    if (std::ranges::find(candidates, path) == candidates.end()) candidates.push_back(path);
  };
  if (std::optional<fs::path> bundled = bundled_tools::bundled_named_tool(name)) add(*bundled);
  if (std::optional<fs::path> found = find_on_search_path(name)) add(*found);
  for (std::string_view folder : poppler_fixed_folders) {
    const fs::path candidate = fs::path(folder) / name;
    if (names_regular_file(candidate)) add(candidate);
  }
  return candidates;
}

// From "  841.89 x 595.276 pts (A4)": cut at "pts" and trim to "841.89 x 595.276", split at the
// first separator, and read the height up to any second one. The page count is left at 0 for the
// caller.
std::optional<PdfPageInfo> page_size_from_line(std::string_view rest) {
  rest = rest.substr(0, rest.find("pts"));
  rest = core::trim_white_space(rest);

  const auto find_separator = [](std::string_view text) -> std::pair<size_t, size_t> {
    const size_t x = text.find('x');
    const size_t times = text.find("\u00D7");
    // Whichever separator comes first wins; the multiplication sign takes two bytes, as the code
    // takes it, and when neither is found x stays npos.
    if (times < x) return {times, 2};
    return {x, 1};
  };
  const auto [first, first_length] = find_separator(rest);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(first + first_length);
  // With no further separator the find gives npos, so the height is the whole remaining text.
  const std::string_view height_text = after.substr(0, find_separator(after).first);

  const std::optional<double> width = parse_f64(core::trim_white_space(rest.substr(0, first)));
  const std::optional<double> height = parse_f64(core::trim_white_space(height_text));
  // The negated comparisons also refuse NaN along with zero and negative sides.
  if (!width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
  return PdfPageInfo{.pages = 0, .width_pts = *width, .height_pts = *height};
}

// Only 90 and 270 swap the sides; 0, 180, any other number and an unreadable value count as
// upright.
bool is_quarter_turn(std::optional<uint32_t> degrees) { return degrees == 90u || degrees == 270u; }

// A line that pdfinfo prints for one page of a range: "Page    7 size:  841.89 x 595.276 pts
// (A4)" or "Page    7 rot:   90".
struct RangePageLine {
  uint32_t page = 0;
  std::string_view key;   // "size:" or "rot:"
  std::string_view rest;  // what follows the key, trimmed
};

std::optional<RangePageLine> read_range_page_line(std::string_view line) {
  const std::vector<std::string_view> fields = split_white_space(line);
  // "Page    7 rot:   90" splits into "Page", "7", "rot:", "90"; a line with fewer than three
  // fields or another first word is not a page line.
  if (fields.size() < 3 || fields[0] != "Page") return std::nullopt;
  const std::optional<uint32_t> page = parse_u32(fields[1]);
  if (!page) return std::nullopt;
  // The fields are views into the line: the rest starts where the key ends.
  const size_t rest = static_cast<size_t>(fields[2].data() - line.data()) + fields[2].size();
  // The rest is the text after the key, "90" in that example, not the split fields, so a size line
  // keeps its "x" and "(A4)" intact.
  return RangePageLine{*page, fields[2], core::trim_white_space(line.substr(rest))};
}

// pdfinfo's standard output, or the probe's failure text.
Result<std::string> run_pdfinfo(std::vector<std::string> args) {
  Result<fs::path> tool = resolve_poppler_tool("pdfinfo");
  if (!tool) return fail(tool.error());
  Result<PopplerOutcome> run = run_poppler_command(*tool, args);
  if (!run) return fail(run.error());
  // Only a tool that started and exited nonzero yields this text with its standard error; a
  // failure to start keeps run_poppler_command's own error.
  if (run->code != 0) return fail("No se pudo analizar el PDF:\n" + tool_error_text(*run));
  return std::move(run->out);
}

// pdfinfo names the page's turn in degrees, clockwise: 0, 90, 180 or 270; for the first page
// alone as "Page rot:". A missing or unreadable line leaves the page as stored.
bool is_quarter_turned(const std::vector<std::string_view>& lines) {
  constexpr std::string_view prefix = "Page rot:";
  const auto rotation_line =
      std::ranges::find_if(lines, [&](std::string_view line) { return line.starts_with(prefix); });
  if (rotation_line == lines.end()) return false;
  return is_quarter_turn(parse_u32(core::trim_white_space(rotation_line->substr(prefix.size()))));
}

// Whether a page is shown turned by a quarter: the first page as its probe read it, any other
// from a pdfinfo run over that page alone.
Result<bool> page_shown_quarter_turned(std::string_view pdf_path, uint32_t page,
                                       const PdfPageInfo& first_page) {
  // Page 0 or 1 reuses the first probe's flag, saving a pdfinfo run.
  if (page <= 1) return first_page.quarter_turned;
  const std::string number = std::to_string(page);
  // Limiting the run to that one page makes pdfinfo print "Page N rot:" lines, which
  // listed_page_quarter_turned reads.
  Result<std::string> listed = run_pdfinfo({"-f", number, "-l", number, std::string(pdf_path)});
  if (!listed) return fail(listed.error());
  return listed_page_quarter_turned(*listed, page);
}

uint32_t scaled_short_side(double shorter, double longer) {
  // For 595.276 by 841.89 points: 1920 × 0.7071 = 1357.6, rounded to 1358, then kept within
  // 1..1920.
  const double side = std::round(fallback_long_side * (shorter / longer));
  return static_cast<uint32_t>(std::clamp(side, 1.0, static_cast<double>(fallback_long_side)));
}

}  // namespace

bool names_regular_file(const fs::path& path) {
  // Any filesystem error, such as a missing path or a folder that cannot be read, counts as no
  // file.
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

Result<fs::path> resolve_poppler_tool(std::string_view name) {
  // The first candidate that is a regular file wins; only the PATH lookup checks the execute bit.
  for (const fs::path& candidate : poppler_tool_candidates(name)) {
    if (names_regular_file(candidate)) return candidate;
  }
  return fail(fmt::format(
      "No se encontró {}. Instala Poppler (brew install poppler) para exportar Lookbook Package.",
      name));
}

Result<PopplerOutcome> run_poppler_command(const fs::path& tool,
                                           const std::vector<std::string>& args) {
  // A nonzero exit is returned as an outcome, not an error, so each caller decides what it means.
  Result<process::RunOutcome> run =
      process::run_captured(process::SpawnSpec{.program = tool.string(), .args = args});
  if (!run) return fail(fmt::format("No se pudo ejecutar {}: {}", tool.string(), run.error()));
  return PopplerOutcome{.code = run->code, .out = std::move(run->out), .err = std::move(run->err)};
}

std::string tool_error_text(const PopplerOutcome& outcome) {
  return core::valid_utf8(outcome.err);
}

Result<PdfPageInfo> parse_pdf_info(std::string_view pdfinfo_output) {
  const std::string text = core::valid_utf8(pdfinfo_output);
  const std::vector<std::string_view> lines = split_lines(text);

  const auto pages_line =
      std::ranges::find_if(lines, [](std::string_view line) { return line.starts_with("Pages:"); });
  if (pages_line == lines.end()) {
    return fail("No se pudo determinar el número de páginas del PDF.");
  }
  const std::optional<uint32_t> pages =
      parse_u32(core::trim_white_space(pages_line->substr(std::string_view("Pages:").size())));
  if (!pages) return fail("No se pudo leer el número de páginas del PDF.");
  if (*pages == 0) return fail("El PDF no contiene páginas.");

  // The first "Page size:" line that parses wins; an unreadable one lets later ones be tried.
  for (std::string_view line : lines) {
    if (!line.starts_with("Page size:")) continue;
    if (std::optional<PdfPageInfo> size =
            page_size_from_line(line.substr(std::string_view("Page size:").size()))) {
      size->pages = *pages;
      if (is_quarter_turned(lines)) {
        // A page stored 595.276 × 841.89 with rot 90 becomes 841.89 wide and 595.276 high.
        std::swap(size->width_pts, size->height_pts);
        size->quarter_turned = true;
      }
      return *size;
    }
  }
  return fail("No se pudo leer el tamaño de página del PDF.");
}

Result<PdfPageInfo> probe_pdf_info(std::string_view pdf_path) {
  Result<std::string> listed = run_pdfinfo({std::string(pdf_path)});
  if (!listed) return fail(listed.error());
  return parse_pdf_info(*listed);
}

std::optional<ListedImage> largest_listed_image(std::string_view pdfimages_list_output) {
  const std::string text = core::valid_utf8(pdfimages_list_output);
  std::optional<ListedImage> largest;
  uint64_t largest_area = 0;
  for (std::string_view line : split_lines(text)) {
    line = core::trim_white_space(line);
    // Skips the listing's header row, starting "page", and its dashed rule.
    if (line.empty() || line.starts_with("page") || line.starts_with("-")) continue;
    // Masks are no pictures of their own: a soft mask may be stored larger than its photo.
    std::optional<ListedImage> row = read_listed_row(line);
    if (!row || row->type != "image") continue;
    const uint64_t area = uint64_t{row->width} * row->height;
    // Uses >= so the later of equal areas wins; a listing with no picture rows gives nothing.
    if (!largest || area >= largest_area) {
      largest = std::move(row);
      largest_area = area;
    }
  }
  return largest;
}

bool listed_page_quarter_turned(std::string_view pdfinfo_output, uint32_t page) {
  const std::string text = core::valid_utf8(pdfinfo_output);
  for (std::string_view line : split_lines(text)) {
    const std::optional<RangePageLine> listed = read_range_page_line(line);
    if (listed && listed->page == page && listed->key == "rot:") {
      return is_quarter_turn(parse_u32(listed->rest));
    }
  }
  // No "rot:" line for the page, or one for another page only, reads as upright.
  return false;
}

std::vector<PageSides> parse_page_sides(std::string_view pdfinfo_output, uint32_t pages,
                                        PageSides unread) {
  struct Listed {
    std::optional<PageSides> stored;
    bool quarter_turned = false;
  };
  std::vector<Listed> listed(pages);
  const std::string text = core::valid_utf8(pdfinfo_output);
  for (std::string_view line : split_lines(text)) {
    const std::optional<RangePageLine> page_line = read_range_page_line(line);
    // Lines for page 0 or beyond the count are dropped; a later line for the same page and key
    // overwrites the earlier.
    if (!page_line || page_line->page == 0 || page_line->page > pages) continue;
    Listed& page = listed[page_line->page - 1];
    if (page_line->key == "size:") {
      if (std::optional<PdfPageInfo> size = page_size_from_line(page_line->rest)) {
        page.stored = PageSides{size->width_pts, size->height_pts};
      }
    } else if (page_line->key == "rot:") {
      page.quarter_turned = is_quarter_turn(parse_u32(page_line->rest));
    }
  }
  std::vector<PageSides> sides;
  sides.reserve(pages);
  for (const Listed& page : listed) {
    // A page whose size never parsed takes `unread` as given, without applying its turn.
    if (!page.stored) {
      sides.push_back(unread);
    } else if (page.quarter_turned) {
      sides.push_back(PageSides{page.stored->height_pts, page.stored->width_pts});
    } else {
      sides.push_back(*page.stored);
    }
  }
  return sides;
}

Result<std::vector<PageSides>> probe_page_sides(std::string_view pdf_path,
                                                const PdfPageInfo& first_page) {
  // One pdfinfo run over every page, from 1 to the first probe's count.
  Result<std::string> listed = run_pdfinfo(
      {"-f", "1", "-l", std::to_string(first_page.pages), std::string(pdf_path)});
  if (!listed) return fail(listed.error());
  return parse_page_sides(*listed, first_page.pages, {first_page.width_pts, first_page.height_pts});
}

PixelSize fallback_pixel_dimensions(double width_pts, double height_pts) {
  // Square pages take this branch and come out 1920 × 1920.
  if (height_pts >= width_pts) {
    return {scaled_short_side(width_pts, height_pts), fallback_long_side};
  }
  return {fallback_long_side, scaled_short_side(height_pts, width_pts)};
}

Result<PixelSize> resolve_document_pixel_dimensions(std::string_view pdf_path,
                                                    const PdfPageInfo& page) {
  const PixelSize fallback = fallback_pixel_dimensions(page.width_pts, page.height_pts);
  Result<fs::path> tool = resolve_poppler_tool("pdfimages");
  // A missing pdfimages, a nonzero exit or a listing without pictures falls back to the page's
  // proportion, but a tool that cannot be started is an error.
  if (!tool) return fallback;
  Result<PopplerOutcome> run = run_poppler_command(*tool, {"-list", std::string(pdf_path)});
  if (!run) return fail(run.error());
  if (run->code != 0) return fallback;
  const std::optional<ListedImage> largest = largest_listed_image(run->out);
  if (!largest) return fallback;
  // The listing gives the image's stored pixels; it stands upright on its own stored page and is
  // shown turned with it. Pages of one document may turn differently (a scan stored landscape on
  // a turned page among upright ones). Turning leaves the areas as they are, so the largest
  // picture is the same before and after each is turned.
  Result<bool> turned = page_shown_quarter_turned(pdf_path, largest->page, page);
  if (!turned) return fail(turned.error());
  // A 3000 × 2000 picture on a page shown turned by 90 degrees gives 2000 × 3000.
  if (*turned) return PixelSize{largest->height, largest->width};
  return PixelSize{largest->width, largest->height};
}

Result<PdfDocumentProbe> probe_pdf_document(std::string_view pdf_path) {
  Result<PdfPageInfo> info = probe_pdf_info(pdf_path);
  if (!info) return fail(info.error());
  Result<PixelSize> size = resolve_document_pixel_dimensions(pdf_path, *info);
  if (!size) return fail(size.error());
  // The point sizes passed on are the first page's, as parse_pdf_info read them.
  return build_document_probe(pdf_path, info->pages, size->width, size->height, info->width_pts,
                              info->height_pts);
}

Result<uint32_t> probe_pdf_pages(std::string_view pdf_path) {
  // Gets the count from the full document probe, so this also runs pdfimages and can fail where
  // probe_pdf_info alone would not.
  Result<PdfDocumentProbe> probe = probe_pdf_document(pdf_path);
  if (!probe) return fail(probe.error());
  return probe->pages_count;
}

}  // namespace lookbook_export
