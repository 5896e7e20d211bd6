#pragma once
// The ".cube" LUT files of one folder, for the page's LUT list.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cube_luts {

// The regular files of `directory` (not its sub-folders) whose extension is "cube" in any letter
// case, as `directory` joined with the file name, sorted by their Unicode lower-case forms (equal
// forms keep the listing's order). A path that is not a folder gives an empty list; a folder
// that cannot be read gives the system's error text.
[[nodiscard]] Result<std::vector<std::string>> list_cube_luts(const std::string& directory);

// The Unicode lower-case form of UTF-8 text.
std::string unicode_lowercase(std::string_view text);

}  // namespace cube_luts
