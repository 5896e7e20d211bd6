#include "shell/fs_scope.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/os_error.h"

namespace fs_scope {
namespace {

namespace fs = std::filesystem;

fs::path without_trailing_separator(fs::path path) {
  // E.g. "/a/b/" becomes "/a/b"; "/" has no relative part and stays.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// "$HOME/**" -> the folder, resolved like the paths it is compared with.
fs::path pattern_folder(std::string_view pattern, const fs::path& home) {
  std::string folder(pattern.substr(0, pattern.size() - 3));
  if (folder.starts_with("$HOME")) folder = home.string() + folder.substr(5);
  auto resolved = resolve(folder);
  return resolved ? *resolved : fs::path(folder).lexically_normal();
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_end != path.end();
}

bool matches(std::string_view pattern, const fs::path& path, const fs::path& home) {
  if (pattern.ends_with("/**")) return inside(path, pattern_folder(pattern, home));
  std::string exact(pattern);
  if (exact.starts_with("$HOME")) exact = home.string() + exact.substr(5);
  // Exact patterns are only normalized lexically, not resolved like folder patterns.
  return path == fs::path(exact).lexically_normal();
}

}  // namespace

Result<fs::path> resolve(std::string_view path) {
  const fs::path given(path);
  if (path.empty() || !given.is_absolute())
    return fail(fmt::format("forbidden path: {} (not an absolute path)", path));
  // The system reads a path only up to a NUL: "$HOME/..\0" would be checked as a name inside the
  // home folder and opened as its parent.
  if (path.find('\0') != std::string_view::npos)
    return fail(fmt::format("forbidden path: {} (holds a NUL byte)", path));
  std::error_code error;
  // Symlinks in the existing part of the path are resolved; the rest, which need not exist, is
  // kept as written.
  auto resolved = fs::weakly_canonical(given, error);
  if (error) return fail(fmt::format("{}: {}", path, core::os_error_text(error.value())));
  return without_trailing_separator(resolved.lexically_normal());
}

Result<fs::path> check(const Scope& scope, std::string_view path) {
  auto resolved = resolve(path);
  if (!resolved) return resolved;
  const auto matches_resolved = [&](const std::string& pattern) {
    return matches(pattern, *resolved, scope.home);
  };
  // Deny wins over allow, and an empty allow list refuses every path.
  if (std::ranges::any_of(scope.deny, matches_resolved) ||
      !std::ranges::any_of(scope.allow, matches_resolved))
    return fail(fmt::format("forbidden path: {}", path));
  return resolved;
}

}  // namespace fs_scope
