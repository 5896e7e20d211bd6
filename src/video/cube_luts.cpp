/*
 * Lists the .cube files directly inside one folder, sorted case-insensitively by their full path
 * text. Each regular file whose extension is "cube" in any ASCII case is kept, its path made valid
 * UTF-8 and paired with a GLib Unicode lower-case key for a stable sort.
 */
#include "video/cube_luts.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <glib.h>

#include "core/os_error.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace cube_luts {
namespace {

bool is_cube_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  // extension() is empty for a name that only begins with a dot, such as ".cube".
  std::string extension = path.filename().extension().string();
  if (extension.empty()) return false;
  // Drops the leading dot, so "LUT.CUBE" gives "CUBE", which lowercases to "cube".
  extension.erase(0, 1);
  return core::is_valid_utf8(extension) && core::ascii_lowercase(extension) == "cube";
}

std::string os_error(const std::error_code& error) { return core::os_error_text(error.value()); }

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // g_utf8_strdown is given an explicit length, so the view need not end in NUL; on a null result
  // the text is answered unchanged.
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                    &g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

Result<std::vector<std::string>> list_cube_luts(const std::string& directory) {
  std::error_code error;
  // A missing path, or one that is not a folder, gives an empty list, not an error.
  if (!fs::is_directory(directory, error)) return std::vector<std::string>{};

  std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, path text
  fs::directory_iterator entries(directory, error);
  if (error) return fail(os_error(error));
  // increment reports through error, which is checked at the top of the next pass and again after
  // the loop.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return fail(os_error(error));
    fs::path path = fs::path(directory) / entries->path().filename();
    if (!is_cube_file(path)) continue;
    std::string text = core::valid_utf8(path.string());
    keyed.emplace_back(unicode_lowercase(text), std::move(text));
  }
  if (error) return fail(os_error(error));

  // Stable, so paths whose lower-case forms are equal keep the folder's listing order.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
  std::vector<std::string> paths;
  for (auto& [key, text] : keyed) paths.push_back(std::move(text));
  return paths;
}

}  // namespace cube_luts
