#pragma once
// The stabilization pre-pass that leaves an intermediate movie for an export: the Gyroflow
// program (gyroscope data) or, for any other engine, the VidStab intermediate.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/result.h"
#include "video/video_stabilize.h"

namespace gyroflow_export {

// Where users get Gyroflow; the page names the same address.
inline constexpr std::string_view kGyroflowWebsite = "https://gyroflow.xyz";
inline constexpr std::string_view kGyroflowHost = kGyroflowWebsite.substr(sizeof("https://") - 1);

// What the Gyroflow run depends on outside itself; tests point it elsewhere.
struct GyroflowSetup {
  // Looked at before PATH, in this order.
  std::vector<std::filesystem::path> application_paths = {
      "/Applications/Gyroflow.app/Contents/MacOS/gyroflow",
      "/Applications/Gyroflow.app/Contents/MacOS/Gyroflow"};
  std::chrono::milliseconds exit_poll_interval{400};
  std::chrono::milliseconds time_limit{std::chrono::hours(4)};
};

// The application paths, then every PATH entry joined with "gyroflow" (an empty entry is the
// current folder); the first regular file wins.
std::optional<std::filesystem::path> locate_gyroflow_binary();
std::optional<std::filesystem::path> locate_gyroflow_binary(
    std::span<const std::filesystem::path> application_paths);

// The located path as it must be started: a bare name (from an empty PATH entry) is the file
// in the current folder, not a new search of PATH.
std::string program_to_start(const std::filesystem::path& program);

// A percentage from one line of Gyroflow's progress output ("progress: 45.5", "62.5",
// "37% done"), limited to 0..100; none for any other line.
std::optional<double> parse_progress_line(std::string_view line);

// The stabilization preset given after "--preset"; smoothness limited to 0.1..1.5.
std::string preset_json(double smoothness);
// The output settings given after "-p": a ProRes movie at exactly `intermediate_path`.
[[nodiscard]] Result<std::string> output_settings_json(const std::filesystem::path& intermediate_path);

// "quorvex-gyroflow-{pid}-{random}-{stem}.mov" in the system's temporary folder.
std::filesystem::path gyroflow_intermediate_path(const std::filesystem::path& name_path);

// Body of the progress reader thread: throttled "Estabilizando con Gyroflow…" events.
void read_gyroflow_progress(const AppHandle& app, int stdout_fd);

// Runs Gyroflow on `input_path`, answering the intermediate it wrote. Nothing is left behind on
// failure.
[[nodiscard]] Result<std::filesystem::path> run_gyroflow_intermediate(
    const AppHandle& app, double smoothness, const std::string& input_path,
    const std::filesystem::path& output_path, const GyroflowSetup& setup = {});

// The pre-pass of an export: exactly "gyroflow" runs Gyroflow, every other engine text makes the
// VidStab intermediate. `output_path` only names the intermediate. The caller owns the answered
// file and deletes it once its own encode has ended.
[[nodiscard]] Result<std::filesystem::path> run_stabilize_intermediate(
    const AppHandle& app, const std::string& ffmpeg_path, const std::string& ffprobe_path,
    double gyroflow_smoothness, const std::string& input_path,
    const std::filesystem::path& output_path, std::string_view engine,
    const video_stabilize::VidStabParams& params, const GyroflowSetup& setup = {});

}  // namespace gyroflow_export
