#pragma once
// The LUT export: one video with a 3D LUT applied, encoded by ffmpeg (VideoToolbox or 10-bit
// 4:2:2 software encoders, or the web 1080p30 encode) or handed to Apple Compressor with the
// TINTORA droplet's setting, each with an optional stabilization pre-pass.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/job.h"
#include "core/result.h"
#include "video/compressor_export.h"
#include "video/gyroflow_export.h"
#include "video/video_export.h"

namespace lut_export {

// Where the engines look for the programs this machine may lack; tests point them elsewhere.
struct LutExportSetup {
  compressor_export::CompressorSetup compressor;
  gyroflow_export::GyroflowSetup gyroflow;
};

// What the command decides once, on the source, for the ffmpeg engine.
struct LutExportPlan {
  bool audio = false;
  std::optional<std::string> timecode;  // the source's at the output's rate, which the muxer writes
  bool web = false;
  bool main42210 = false;
  bool gyroflow = false;
  std::string filter_chain;  // the LUT chain (with the crop of an odd size), without stabilization
  std::string label;
};

// Probes the source and takes the encoder decisions.
LutExportPlan plan_lut_export(const ApplyLutExportArgs& request);

// The encode's arguments against `input_path`, without "-vf" (the job adds it last) and without
// the output (the runner adds it). "original" probes `input_path` for its bitrate; that probe's
// failure is the error.
[[nodiscard]] Result<video_export::ArgList> lut_export_args(const ApplyLutExportArgs& request,
                                                            const std::string& input_path,
                                                            const LutExportPlan& plan);

// The command: the checks in order, the engine gate, the plan and the arguments, then the Job of
// the chosen engine, which answers the output path as a JSON string.
[[nodiscard]] Result<commands::Job> apply_lut_export(const AppHandle& app, const ApplyLutExportArgs& request,
                                                     const LutExportSetup& setup = {});

// The jobs, on the blocking pool: the output path or the error text.
[[nodiscard]] Result<std::string> apply_lut_export_ffmpeg_job(const AppHandle& app, const ApplyLutExportArgs& request,
                                                              video_export::ArgList args, const LutExportPlan& plan,
                                                              const LutExportSetup& setup);
[[nodiscard]] Result<std::string> apply_lut_export_compressor_job(const AppHandle& app,
                                                                  const ApplyLutExportArgs& request,
                                                                  const LutExportSetup& setup);

}  // namespace lut_export
