#pragma once
// The droplet engine of the LUT export: Apple Compressor encodes the video with the TINTORA
// droplet's setting, rewritten to apply the chosen LUT. Compressor's command line only submits
// the job, so the export is judged finished when the output file stops growing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "core/result.h"

namespace compressor_export {

inline constexpr std::string_view kSettingFileName = "TINTORA - SLOG3.compressorsetting";
inline constexpr std::string_view kDropletAppName = "TINTORA - SLOG3.app";
inline constexpr std::string_view kDropletHelper = "Contents/MacOS/DropletHelper";
inline constexpr std::string_view kProgressLabel = "Aplicando LUT y exportando (TINTORA)…";
// The step that copies the media tools (and an installed droplet) into the resource folder.
inline constexpr std::string_view kPackagingCommand = "scripts/package-runtime.sh";

// Where the engine looks for what it needs outside the application; tests point it elsewhere.
struct CompressorSetup {
  // The Compressor program: the first that is a regular file.
  std::vector<std::filesystem::path> compressor_programs = {
      "/Applications/Compressor Creator Studio.app/Contents/MacOS/Compressor",
      "/Applications/Compressor.app/Contents/MacOS/Compressor"};
  // Droplets installed outside the application, after the resource roots.
  std::vector<std::filesystem::path> installed_droplets = {"/Applications/TINTORA - SLOG3.app",
                                                           "/Applications/Qrx LUT.app"};
  // Parent of each run's temporary folder; empty means the system's temporary folder.
  std::filesystem::path temp_parent;
  std::chrono::milliseconds poll_interval{500};
  // None: the larger of 8 × the duration and 120 seconds. Set by tests only.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct TintoraExportStatus {
  bool compressor_ready = false;
  bool preset_ready = false;
  bool droplet_bundled = false;
  bool export_ready = false;
  std::string compressor_detail;
  std::string preset_detail;
};

// {"compressorReady":…,"presetReady":…,"dropletBundled":…,"exportReady":…,
//  "compressorDetail":…,"presetDetail":…}
nlohmann::ordered_json to_json(const TintoraExportStatus& status);

std::optional<std::filesystem::path> locate_compressor(const CompressorSetup& setup = {});

// In each resource root: the setting at its top, then inside "TINTORA - SLOG3.app/Settings/";
// then in the installed droplets' "Settings/".
std::optional<std::filesystem::path> locate_tintora_setting(const AppHandle& app,
                                                            const CompressorSetup& setup = {});

TintoraExportStatus tintora_export_status(const AppHandle& app, const CompressorSetup& setup = {});
bool tintora_export_ready(const AppHandle& app, const CompressorSetup& setup = {});

// "file://" and the path's components, each percent-encoded (file:///Users/ana/LUT%201.cube).
std::string file_url(const std::filesystem::path& path);

// The template with the url value of its first _QM_JOB_RESOURCE_ element replaced by `url`;
// unchanged when there is no such element.
std::string setting_with_url(std::string_view setting, std::string_view url);

// Writes the template at `destination` pointing at the LUT (its canonical path when known).
[[nodiscard]] Result<void> write_setting_with_lut(const std::filesystem::path& setting_template,
                                                  const std::filesystem::path& lut_path,
                                                  const std::filesystem::path& destination);

// The container's duration as ffprobe reports it; any number that parses is accepted.
[[nodiscard]] Result<double> probe_duration_sec(const std::string& ffprobe_path,
                                                const std::string& input_path);

// The byte size of `duration_sec` at 50 Mbit/s (at least 1) and the wait's limit in whole
// seconds (the larger of 8 × the duration and 120).
uint64_t expected_output_bytes(double duration_sec);
uint64_t wait_limit_seconds(double duration_sec);

// Before any work: an existing output file this user may not write is refused with
// "No se pudo sobrescribir la salida ({output}): {system text}"; Compressor's run deletes what
// stands at the output path, and it must not delete a read-only file.
[[nodiscard]] Result<void> refuse_unwritable_output(const std::string& output_path);

// Submits the job to Compressor and waits for the output. Answers `output_path`.
[[nodiscard]] Result<std::string> run_tintora_compressor_export(const AppHandle& app,
                                                                const std::string& ffprobe_path,
                                                                const std::string& input_path,
                                                                const std::string& output_path,
                                                                const std::string& lut_path,
                                                                const CompressorSetup& setup = {});

// Polls the output's size until it has stood still above a quarter of the expected size for
// five polls in a row, or the time limit has passed.
[[nodiscard]] Result<void> wait_for_compressor_output(const AppHandle& app,
                                                      const std::string& output_path,
                                                      double duration_sec,
                                                      const CompressorSetup& setup = {});

}  // namespace compressor_export
