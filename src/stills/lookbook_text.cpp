/*
 * Splits the text the Poppler tools print into lines, characters, white-space-separated pieces and
 * numbers. utf8_characters trusts the lead byte of each character, so it expects valid UTF-8.
 * split_white_space walks those characters and keeps byte offsets, returning views into the
 * caller's text. The parsers accept a string only when std::from_chars consumes all of it.
 */
#include "stills/lookbook_text.h"

#include <charconv>

#include "core/text.h"

namespace lookbook_export {
namespace {

// Worked example: 0xE2 gives a 3-byte character and 0xC3 gives 2. A stray continuation byte
// (0x80–0xBF) counts as one character.
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A "\r" is dropped only before a "\n", so "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> utf8_characters(std::string_view text) {
  std::vector<std::string_view> characters;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_length(static_cast<unsigned char>(text[i]));
    // substr clamps at the end of the text, so a cut-short last character yields fewer bytes.
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

char32_t code_point_of(std::string_view character) {
  const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(character[k])); };
  if (character.size() <= 1) return character.empty() ? 0 : byte(0);
  static constexpr char32_t lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
  // lead_bits is indexed by the byte length. For "é" (C3 A9), 0xC3 & 0x1F = 3, and (3 << 6) | 0x29
  // = 0xE9.
  char32_t value = byte(0) & lead_bits[character.size()];
  for (size_t k = 1; k < character.size(); ++k) value = (value << 6) | (byte(k) & 0x3F);
  return value;
}

// White space is what trimming removes, so both agree on one table.
bool is_white_space_character(std::string_view character) {
  return !character.empty() && core::trim_white_space(character).empty();
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t piece_start = 0;
  size_t position = 0;
  bool in_piece = false;
  for (std::string_view character : utf8_characters(text)) {
    const bool space = is_white_space_character(character);
    // A piece ends at the first white space after it. position is the byte offset of the current
    // character.
    if (space && in_piece) pieces.push_back(text.substr(piece_start, position - piece_start));
    if (!space && !in_piece) piece_start = position;
    in_piece = !space;
    position += character.size();
  }
  if (in_piece) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no "+", so one is removed here. A second sign, as in "++5" or "+-5", is
  // refused.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12px". Too large a value, such as "4294967296",
  // gives result_out_of_range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  // The sign is taken off above because from_chars would accept "-" but not "+". For example,
  // "-2.5" parses as 2.5 and is negated on return.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace lookbook_export
