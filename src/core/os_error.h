#pragma once
#include <string>

namespace core {
// The operating system's text for an error number, as messages embed it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
}  // namespace core
