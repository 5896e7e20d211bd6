#pragma once
#include <string>
#include <string_view>

namespace core {
// The operating system's text for an error number, as messages embed it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// In place of a system text for a path holding a NUL byte, which the system would read only up
// to that byte and so take for another path.
inline constexpr std::string_view nul_in_path_text = "file name contained an unexpected NUL byte";
}  // namespace core
