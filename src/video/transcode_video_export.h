#pragma once
// The video transcode: one video re-encoded to H.264 or HEVC in MP4 or MOV, without a LUT, with
// the bitrate, codec, container and resolution presets, the web 1080p30 encode, and an optional
// stabilization pre-pass (VidStab analysis or a Gyroflow intermediate).

#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/job.h"
#include "core/result.h"
#include "tools/media_probe.h"
#include "video/gyroflow_export.h"
#include "video/transcode_presets.h"
#include "video/video_stabilize.h"

namespace transcode_video_export {

// The facts the command decides once, on the source.
struct SourceFlags {
  bool web = false;       // resolution preset exactly "web"
  bool gyroflow = false;  // stabilization on with the engine exactly "gyroflow"
  bool audio = false;     // the source has an audio stream
  std::optional<std::string> timecode;                // the source's at the output's rate, which the muxer writes
  std::optional<media_probe::MediaDimensions> size;  // the source's picture, when ffprobe tells it
};

// The encode's arguments against `input_path`, without the filter chain (which comes last) and
// without the output (which the runner adds). `mbps` is not used with the web flag.
transcode_presets::ArgList transcode_args(const TranscodeVideoExportArgs& request,
                                          const std::string& input_path, const SourceFlags& flags,
                                          uint32_t mbps);

// What the command decides before the job: the flags and the encode's arguments.
struct PreparedTranscode {
  SourceFlags flags;
  transcode_presets::ArgList args;
};
[[nodiscard]] Result<PreparedTranscode> prepare_transcode(const TranscodeVideoExportArgs& request);

// The "-vf" chain of the encode: the stabilization filters, then the resolution preset's (or,
// where it scales nothing, the crop of an odd `source_size` to what 4:2:0 holds); empty when
// there is neither.
std::string encode_filter_chain(const std::string& stabilization, std::string_view resolution_preset,
                                std::optional<media_probe::MediaDimensions> source_size = std::nullopt);

// The command: prepare_transcode, then a Job that runs the pre-pass and the encode and answers
// the output path as a JSON string.
[[nodiscard]] Result<commands::Job> transcode_video_export(
    const AppHandle& app, const TranscodeVideoExportArgs& request,
    const gyroflow_export::GyroflowSetup& gyroflow_setup = {});

// The job's work, on the blocking pool: answers the output path or the error text.
[[nodiscard]] Result<std::string> transcode_video_export_job(
    const AppHandle& app, const TranscodeVideoExportArgs& request, const SourceFlags& flags,
    transcode_presets::ArgList args, const gyroflow_export::GyroflowSetup& gyroflow_setup);

}  // namespace transcode_video_export
