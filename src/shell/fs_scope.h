#pragma once
// The file-system plugin's scope: a path is allowed when, made absolute and free of ".",
// "..", repeated separators and symbolic links, it lies inside one of the allowed folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace fs_scope {

struct Scope {
  std::vector<std::string> allow;  // "$HOME/**", "/Volumes/**": everything under the folder
  std::vector<std::string> deny;
  std::filesystem::path home;      // what "$HOME" stands for
};

// The path as the operating system would reach it: symbolic links of the part that exists
// resolved, the rest normalized. Relative paths and paths holding a NUL byte are refused.
[[nodiscard]] Result<std::filesystem::path> resolve(std::string_view path);

// The resolved path when the scope allows it; "forbidden path: {}" otherwise.
[[nodiscard]] Result<std::filesystem::path> check(const Scope& scope, std::string_view path);

}  // namespace fs_scope
