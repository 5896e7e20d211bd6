#pragma once
// What the first-run panel shows: whether ffmpeg, WebP, the TINTORA droplet and Apple Compressor
// are there, and the installer run that reports each line of its script as progress.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "core/result.h"
#include "video/compressor_export.h"

namespace setup {

struct SetupComponentStatus {
  std::string id;  // "ffmpeg", "webp", "droplet" or "compressor"
  std::string label;
  bool ready = false;
  std::string detail;
};

struct SystemSetupStatus {
  bool all_ready = false;   // the ffmpeg component's readiness
  bool core_ready = false;  // the same
  std::vector<SetupComponentStatus> components;  // ffmpeg, webp, droplet, compressor
  bool can_auto_install = false;                 // never offered
  std::string install_hint;
};

nlohmann::ordered_json to_json(const SetupComponentStatus& component);
nlohmann::ordered_json to_json(const SystemSetupStatus& status);

// Where the status looks outside the application; tests point it elsewhere.
struct SystemLocations {
  // An ffmpeg installed on the system: the first regular file, before asking `which`.
  std::vector<std::filesystem::path> ffmpeg_paths = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
                                                     "/usr/bin/ffmpeg"};
  compressor_export::CompressorSetup droplet;
};

SystemSetupStatus build_system_setup_status(const AppHandle& app, const SystemLocations& locations = {});

// The first of the fixed paths that is a file, else what `which ffmpeg` prints (not checked).
std::optional<std::filesystem::path> find_system_ffmpeg(const SystemLocations& locations = {});

// setup-all.sh in the resource folder, then scripts/ and ../scripts/ under the working folder.
[[nodiscard]] Result<std::filesystem::path> locate_setup_all_script(const AppHandle& app);

// Runs the script with /bin/bash: (2, "Iniciando instalación…"), each non-empty output line at
// 15, and (100, "Instalación completada") when it exits with 0.
[[nodiscard]] Result<void> run_setup_script(const AppHandle& app, const std::filesystem::path& script);

}  // namespace setup
