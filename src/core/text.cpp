#include "core/text.h"

#include <cstdint>
#include <optional>

namespace core {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is not valid; then `invalid` is the
// length of the maximal ill-formed prefix that one U+FFFD replaces.
size_t utf8_sequence(std::string_view s, size_t i, size_t& invalid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  invalid = 1;
  if (length == 0) return 0;
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = byte(i + k);
    bool in_range = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!in_range) return 0;
    invalid = k + 1;
  }
  return length;
}

// The code point of the valid sequence of `length` bytes at `i`.
char32_t code_point(std::string_view s, size_t i, size_t length) {
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  if (length == 1) return byte(0);
  static constexpr char32_t lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t value = byte(0) & lead_bits[length];
  for (size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Byte length of the white-space character starting at `i`, or nothing.
std::optional<size_t> white_space_at(std::string_view s, size_t i) {
  size_t invalid = 0;
  size_t length = utf8_sequence(s, i, invalid);
  if (length == 0 || !is_white_space(code_point(s, i, length))) return std::nullopt;
  return length;
}

// Byte length of the white-space character that ends right at `end`, or nothing.
std::optional<size_t> white_space_before(std::string_view s, size_t end) {
  constexpr size_t longest_sequence = 4;
  size_t lead = end - 1;
  while (lead > 0 && end - lead < longest_sequence && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
    --lead;
  auto length = white_space_at(s, lead);
  if (length && lead + *length == end) return length;
  return std::nullopt;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t invalid = 0;
    size_t length = utf8_sequence(bytes, i, invalid);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t invalid = 0;
    size_t length = utf8_sequence(bytes, i, invalid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto length = white_space_at(text, start);
    if (!length) break;
    start += *length;
  }
  size_t end = text.size();
  while (end > start) {
    auto length = white_space_before(text, end);
    if (!length) break;
    end -= *length;
  }
  return text.substr(start, end - start);
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  const auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // A sequence is at most four bytes: never step back further than three.
  for (int step = 0; step < 3 && end > 0 && continuation(end); ++step) --end;
  return text.substr(0, end);
}

}  // namespace core
