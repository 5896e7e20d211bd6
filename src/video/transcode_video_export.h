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

// What the encode does so that its output decodes, by its tags, to the source's colours.
struct OutputColour {
  std::optional<std::string> filter;  // the last piece of the "-vf" chain
  transcode_presets::ArgList tags;    // output options
};
// Every output names its primaries, transfer, matrix and range, consistent with its values:
// browsers ignore a matrix tag that comes without primaries and transfer and go by the size rule.
// - An RGB source: one explicit step into BT.709 limited-range YUV (ffmpeg's own conversion
//   writes BT.601 values and no tag), tagged BT.709.
// - A YUV source that names its primaries, transfer and matrix, or one ffprobe tells nothing of:
//   nothing; ffmpeg carries the source's tags over.
// - A YUV source without a matrix tag is in the matrix players read it with (untagged_matrix).
//   BT.601 values that the output would carry across the size rule (a preset's HD scaling, a
//   turned picture) become BT.709; other values keep theirs and the tag is written.
// - Primaries and transfer the source lacks are those of the output's matrix
//   (primaries_and_transfer_of), and a range it lacks is limited.
// The tags go both into the pictures (`filter` ends in setparams) and into the output options.
OutputColour output_colour(const media_probe::PictureFacts& source, std::string_view resolution_preset);

// The facts the command decides once, on the source.
struct SourceFlags {
  bool web = false;       // resolution preset exactly "web"
  bool gyroflow = false;  // stabilization on with the engine exactly "gyroflow"
  bool audio = false;     // the source has an audio stream
  std::optional<std::string> timecode;                // the source's at the output's rate, which the muxer writes
  std::optional<media_probe::MediaDimensions> size;  // the source's picture, when ffprobe tells it
  OutputColour colour;                                // of the file the encode reads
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
// where it scales nothing, the crop of an odd `source_size` to what 4:2:0 holds), then the
// colour step; empty when there is none of them.
std::string encode_filter_chain(const std::string& stabilization, std::string_view resolution_preset,
                                std::optional<media_probe::MediaDimensions> source_size = std::nullopt,
                                const std::optional<std::string>& colour = std::nullopt);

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
