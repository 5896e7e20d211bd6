#pragma once
// The audio exports: the first audio stream of a media file, audio or video, written to a new
// audio file by ffmpeg (MP3, AAC, FLAC or 16-bit WAV).

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/job.h"
#include "core/result.h"
#include "video/transcode_presets.h"

namespace audio_export {

// The codec and container arguments of one audio format (any letter case); formats it does
// not know give AAC. The bitrate is kept within 64 to 320 kbps; FLAC and WAV carry none.
transcode_presets::ArgList audio_export_encode_args(std::string_view format, uint32_t kbps);

// Everything the job of an audio export owns once the command's checks have passed.
struct AudioExportJob {
  std::string ffmpeg_path;
  std::string ffprobe_path;
  std::string input_path;
  std::string output_path;
  transcode_presets::ArgList args;  // everything before the runner's own arguments
  std::string label;
};

// The commands' checks, in order (tool paths, input file, audio stream), then the argument list.
[[nodiscard]] Result<AudioExportJob> prepare_export_mp3(const ExportMp3Args& args);
[[nodiscard]] Result<AudioExportJob> prepare_transcode_audio_export(
    const TranscodeAudioExportArgs& args);

// Runs ffmpeg with progress; answers the written file's path or the runner's error text.
[[nodiscard]] Result<std::string> run_audio_export_job(const AppHandle& app, AudioExportJob job);

// The command bodies: the checks on the command's task, then the job for the blocking pool,
// which answers the output path as a JSON string.
[[nodiscard]] Result<commands::Job> export_mp3(const AppHandle& app, const ExportMp3Args& args);
[[nodiscard]] Result<commands::Job> transcode_audio_export(const AppHandle& app,
                                                           const TranscodeAudioExportArgs& args);

}  // namespace audio_export
