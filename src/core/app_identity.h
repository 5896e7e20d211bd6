#pragma once
#include <string_view>

namespace core {
// The application's identifier: it names the application's data folder, where settings.json lies.
inline constexpr std::string_view application_identifier = "com.solvane.tools";
}  // namespace core
