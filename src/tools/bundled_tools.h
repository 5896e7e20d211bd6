#pragma once
// The ffmpeg and ffprobe (and other tools) that ship inside the application's resources, and,
// for runs from the source tree, in a few development folders. Nothing is cached: every call
// reads the environment, the working folder and the executable's path afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"

namespace bundled_tools {

// The tool folder inside a resource root.
#if defined(__APPLE__)
inline constexpr std::string_view kToolSubfolder = "bin/macos-x86_64";
#else
inline constexpr std::string_view kToolSubfolder = "bin/linux-x86_64";
#endif
// The resource folder beside the executable's folder: an application package's Contents/Resources
// on macOS; on Linux the `resources` folder next to the folder holding the program (the
// repository's resources/ for build/solvane-tools).
#if defined(__APPLE__)
inline constexpr std::string_view kResourceFolderName = "Resources";
#else
inline constexpr std::string_view kResourceFolderName = "resources";
#endif
// Names a resource folder to search first during development.
inline constexpr const char* kResourcesDirVariable = "SOLVANE_RESOURCES_DIR";
// The native project's folder under the working folder of a run from the repository root.
inline constexpr std::string_view kNativeProjectFolder = "native";

struct BundledMediaTools {
  std::string ffmpeg;   // full path of the packaged ffmpeg that ran
  std::string ffprobe;  // full path of the packaged ffprobe that ran
  bool bundled = true;
};

// {"ffmpeg":…,"ffprobe":…,"bundled":true}
nlohmann::ordered_json to_json(const BundledMediaTools& tools);

// In order: the folder the variable names (when it is valid UTF-8 and an existing folder),
// <working folder>/native/resources, <working folder>/resources (the last two untested).
std::vector<std::filesystem::path> dev_resource_candidates();

// Two levels above the executable, then the resource folder name; whether it exists is not
// tested.
std::filesystem::path resource_dir_beside_executable(const std::filesystem::path& executable);
// That folder for the running executable, when it exists. The shell reports it as the
// application's resource folder, so that every lookup searches the same folder.
std::optional<std::filesystem::path> resource_dir_from_exe();

// The tool sub-folder of the running executable's resource folder, when it exists.
std::optional<std::filesystem::path> bundled_bin_dir_from_exe();
// The same for a given executable path.
std::optional<std::filesystem::path> bin_dir_beside_executable(const std::filesystem::path& executable);

// The first folder that holds a file named "ffmpeg": the resource folder's tool folder, the
// executable-relative one, then each development candidate's.
std::optional<std::filesystem::path> bundled_bin_dir(const AppHandle& app);

// True when the program exits with 0 on "-version" (input empty, outputs captured and dropped).
bool executable_runs(const std::filesystem::path& program);

// The packaged ffmpeg and ffprobe that run; nothing unless both are found.
std::optional<BundledMediaTools> resolve_bundled_media_tools(const AppHandle& app);

// The resource folder (when known) and then the development candidates, each listed once
// (paths compared component by component).
std::vector<std::filesystem::path> resource_roots(const AppHandle& app);

// The first regular file `name` in the executable-relative tool folder or a development
// candidate's tool folder. The resource folder of the handle is not searched.
std::optional<std::filesystem::path> bundled_named_tool(std::string_view name);

}  // namespace bundled_tools
