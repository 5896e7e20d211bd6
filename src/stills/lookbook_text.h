#pragma once
// Reading what the Poppler tools print (after core::valid_utf8): lines, fields, characters and
// the number forms the tools write.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lookbook_export {

// Lines end at "\n"; a "\r" right before it is dropped; a final "\n" opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The characters of valid UTF-8 text, each as its bytes.
std::vector<std::string_view> utf8_characters(std::string_view text);
char32_t code_point_of(std::string_view character);
bool is_white_space_character(std::string_view character);

// Pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Digits only, one leading "+" allowed, no overflow.
std::optional<uint32_t> parse_u32(std::string_view text);

// A decimal floating-point number with one optional leading sign ("inf" and "nan" included).
std::optional<double> parse_f64(std::string_view text);

}  // namespace lookbook_export
