/*
 * Returns the content of the first readable file in `files` that is exactly 32 lowercase hex
 * digits, after one trailing line break is dropped.
 */
#include "core/machine_id.h"

#include "core/files.h"
#include "core/text.h"

namespace core {

bool is_machine_id(std::string_view text) {
  return text.size() == 32 && is_lowercase_hex(text);
}

std::optional<std::string> machine_id(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    std::optional<std::string> text = read_small_file(file);
    if (!text) continue;
    // Only one line break is removed.
    if (text->ends_with('\n')) text->pop_back();
    if (is_machine_id(*text)) return text;
  }
  return std::nullopt;
}

}  // namespace core
