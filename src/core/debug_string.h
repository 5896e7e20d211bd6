#pragma once
#include <string>
#include <string_view>

namespace core {

// A text in double quotes as error messages quote it: a quotation mark or reverse solidus gets
// a reverse solidus before it, line feed, carriage return and tab are written \n, \r and \t,
// other control characters as \u{1b}; bytes that are not valid UTF-8 become U+FFFD.
std::string debug_string(std::string_view text);

}  // namespace core
