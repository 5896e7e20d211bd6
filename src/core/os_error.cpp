/*
 * Pairs the C library's message for an error number with the number itself.
 */
#include "core/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace core {
std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}
}  // namespace core
