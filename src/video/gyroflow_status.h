#pragma once
// Two quick commands that let the page offer Gyroflow sensibly: whether the program is there,
// and whether a clip's metadata shows signs of recorded gyroscope data.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "core/result.h"

namespace gyroflow_status {

struct GyroflowStatus {
  bool installed = false;
  std::optional<std::string> binary_path;  // binaryPath
  std::optional<std::string> version;      // first line of "--version", trimmed
  std::string detail;
};
nlohmann::ordered_json to_json(const GyroflowStatus& status);

struct GyroflowInputProbe {
  bool has_gyro_hints = false;  // hasGyroHints
  std::string confidence;       // "high", "medium", "low" or "none"
  std::string detail;
};
nlohmann::ordered_json to_json(const GyroflowInputProbe& probe);

// How long the program may take to print its version. The status is asked on the window's
// thread, which takes no keys and paints nothing meanwhile; a program that takes longer counts as
// not installed (one that hangs would not run an export either).
inline constexpr std::chrono::seconds kVersionLimit{10};

GyroflowStatus get_gyroflow_status();
GyroflowStatus get_gyroflow_status(std::span<const std::filesystem::path> application_paths);

[[nodiscard]] Result<GyroflowInputProbe> probe_gyroflow_input(const ProbeGyroflowInputArgs& args);

// The scoring on ffprobe's JSON document (streams and format), without running anything.
GyroflowInputProbe score_gyro_hints(const nlohmann::json& document);

}  // namespace gyroflow_status
