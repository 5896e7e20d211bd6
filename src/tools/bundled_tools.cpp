/*
 * Locates resource folders and tool programs such as ffmpeg and ffprobe by trying, in order, the
 * app handle's resource folder, the folder derived from the running executable's path, and
 * development candidates from an environment variable and the working folder. The lookups differ.
 * bundled_bin_dir takes the first folder holding any entry named "ffmpeg". find_running_tool
 * accepts a tool from that folder only if it runs "-version" with exit 0, else tries the
 * development folders. bundled_named_tool skips the handle's folder and accepts any regular file.
 * Filesystem checks use error_code overloads, so a failure reads as absent instead of throwing.
 */
#include "tools/bundled_tools.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "core/text.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace bundled_tools {
namespace {

// The error_code overload makes a missing or unreadable path report false instead of throwing; the
// next two helpers do the same.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<fs::path> running_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // Called first with a zero size, which fails and stores the size needed; the second call fills a
  // buffer of that size.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  // Cuts the string at its terminating NUL so the path does not carry it.
  buffer.resize(buffer.find('\0'));
  return fs::path(buffer);
#else
  std::error_code error;
  // Linux's /proc/self/exe link names the running program; without /proc the read fails and no
  // path is returned.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable;
#endif
}

// The development candidates, each with the tool sub-folder.
std::vector<fs::path> dev_tool_folders() {
  std::vector<fs::path> folders;
  for (const fs::path& candidate : dev_resource_candidates()) folders.push_back(candidate / kToolSubfolder);
  return folders;
}

// The file test comes first, so a missing path is never spawned.
bool tool_runs(const fs::path& program) { return is_file(program) && executable_runs(program); }

// The tool `name` from the folder chosen by `bundled_bin_dir`, else from the development
// candidates alone.
std::optional<fs::path> find_running_tool(const AppHandle& app, std::string_view name) {
  // Of the packaged folders, only the one bundled_bin_dir chose is tried; if its tool does not
  // run, the search moves to the development folders, not to another packaged folder.
  if (auto folder = bundled_bin_dir(app); folder && tool_runs(*folder / name)) return *folder / name;
  for (const fs::path& folder : dev_tool_folders()) {
    if (tool_runs(folder / name)) return folder / name;
  }
  return std::nullopt;
}

// A path's components as a path library compares them: repeated and trailing separators and
// "." components other than a leading one do not count.
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> components;
  for (const fs::path& element : path) {
    // Only the first kept component may be ".", so "./a" keeps it while "a/./b" drops it.
    // Iterating "/x//y/" yields "/", "x", "y" and an empty element, which leaves the same list as
    // "/x/y".
    bool leading = components.empty();
    if (element.empty() || (element == "." && !leading)) continue;
    components.push_back(element);
  }
  return components;
}

// Passed through core::valid_utf8 so the path can go into JSON as text.
std::string path_text(const fs::path& path) { return core::valid_utf8(path.string()); }

}  // namespace

nlohmann::ordered_json to_json(const BundledMediaTools& tools) {
  return {{"ffmpeg", tools.ffmpeg}, {"ffprobe", tools.ffprobe}, {"bundled", tools.bundled}};
}

std::vector<fs::path> dev_resource_candidates() {
  std::vector<fs::path> candidates;
  // The named folder counts only when its name is valid UTF-8 and it exists as a folder.
  if (const char* named = std::getenv(kResourcesDirVariable); named && core::is_valid_utf8(named) && is_folder(named))
    candidates.emplace_back(named);
  std::error_code error;
  fs::path working = fs::current_path(error);
  if (!error) {
    // These two are listed without testing whether they exist.
    candidates.push_back(working / kNativeProjectFolder / "resources");
    candidates.push_back(working / "resources");
  }
  return candidates;
}

fs::path resource_dir_beside_executable(const fs::path& executable) {
  // Two parents up, then the folder name: on Linux, /opt/app/bin/prog gives /opt/app/resources.
  return executable.parent_path().parent_path() / kResourceFolderName;
}

std::optional<fs::path> resource_dir_from_exe() {
  auto executable = running_executable();
  if (!executable) return std::nullopt;
  fs::path folder = resource_dir_beside_executable(*executable);
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> bin_dir_beside_executable(const fs::path& executable) {
  fs::path folder = resource_dir_beside_executable(executable) / kToolSubfolder;
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> bundled_bin_dir_from_exe() {
  auto executable = running_executable();
  if (!executable) return std::nullopt;
  return bin_dir_beside_executable(*executable);
}

std::optional<fs::path> bundled_bin_dir(const AppHandle& app) {
  std::vector<fs::path> folders;
  if (app.resource_dir) folders.push_back(*app.resource_dir / kToolSubfolder);
  if (auto beside = bundled_bin_dir_from_exe()) folders.push_back(*beside);
  for (fs::path& folder : dev_tool_folders()) folders.push_back(std::move(folder));
  for (const fs::path& folder : folders) {
    // Any existing entry named ffmpeg qualifies; whether it runs is left to callers such as
    // find_running_tool.
    if (is_present(folder / "ffmpeg")) return folder;
  }
  return std::nullopt;
}

bool executable_runs(const fs::path& program) {
  // A spawn failure and a non-zero exit both count as not running.
  auto outcome = process::run_captured({program.string(), {"-version"}});
  return outcome && outcome->code == 0;
}

std::optional<BundledMediaTools> resolve_bundled_media_tools(const AppHandle& app) {
  auto ffmpeg = find_running_tool(app, "ffmpeg");
  if (!ffmpeg) return std::nullopt;
  // Searched on its own, so ffmpeg and ffprobe may come from different folders.
  auto ffprobe = find_running_tool(app, "ffprobe");
  if (!ffprobe) return std::nullopt;
  return BundledMediaTools{path_text(*ffmpeg), path_text(*ffprobe), true};
}

std::vector<fs::path> resource_roots(const AppHandle& app) {
  std::vector<fs::path> roots;
  if (app.resource_dir) roots.push_back(*app.resource_dir);
  for (fs::path& candidate : dev_resource_candidates()) {
    // Compared by components, so "a/b", "a/b/" and "a//b" count as one root; a relative and an
    // absolute spelling of the same folder do not.
    auto listed = std::ranges::any_of(
        roots, [&](const fs::path& root) { return components_of(root) == components_of(candidate); });
    if (!listed) roots.push_back(std::move(candidate));
  }
  return roots;
}

std::optional<fs::path> bundled_named_tool(std::string_view name) {
  std::vector<fs::path> folders;
  if (auto beside = bundled_bin_dir_from_exe()) folders.push_back(*beside);
  for (fs::path& folder : dev_tool_folders()) folders.push_back(std::move(folder));
  for (const fs::path& folder : folders) {
    // A regular file is enough here; the tool is not run.
    if (is_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

}  // namespace bundled_tools
