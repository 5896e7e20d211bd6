#pragma once
// Path joining and splitting for the page, on the text of the paths alone (nothing is looked up
// on disk). Separators are "/"; repeated separators and "." components count as one and nothing.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace path_ops {

// Parts joined with "/"; an absolute part starts over from itself; empty parts are skipped.
std::string join(const std::vector<std::string>& parts);
// Everything but the last component: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
[[nodiscard]] Result<std::string> dirname(std::string_view path);
// The last component, without `suffix` when it ends with it (and is more than it).
[[nodiscard]] Result<std::string> basename(std::string_view path, std::string_view suffix = {});
// The text after the last "." of the last component, a leading dot not counting.
[[nodiscard]] Result<std::string> extname(std::string_view path);
// "." and ".." resolved on the text; "" becomes ".".
std::string normalize(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace path_ops
