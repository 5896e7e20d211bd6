#pragma once
// Text helpers shared by the whole native side: program output and paths arrive as raw bytes.

#include <string>
#include <string_view>

namespace core {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD: one replacement for each
// maximal ill-formed prefix of a sequence ("\xE2\x80" cut short is one, "\xC0\xAF" is two).
std::string valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property (ASCII blanks and line breaks, NEL,
// no-break space, the U+2000 spaces, U+3000 and the like) from both ends. Bytes that are not
// valid UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not cut a UTF-8 sequence
// in two: it ends before a continuation byte. Meant for names that must fit a length limit.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Lower-cases A to Z; every other byte, UTF-8 letters included, stays as it is.
std::string ascii_lowercase(std::string_view text);

// Only the digits 0 to 9 and the letters a to f, and at least one: the form of the system's ids
// and of the keys this program draws.
inline bool is_lowercase_hex(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace core
