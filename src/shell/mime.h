#pragma once
#include <string_view>

namespace mime {
// The media type of a file by its extension, in any letter case; "application/octet-stream"
// for the ones this table does not know.
std::string_view type_of(std::string_view path);
}  // namespace mime
