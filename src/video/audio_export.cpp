/*
 * Prepares and runs audio-only ffmpeg exports for two commands, MP3 extraction and general audio
 * conversion. Both fill one request record that check_request validates before the ffmpeg
 * arguments are built, and prepare packages the result as an AudioExportJob. A job either runs
 * directly through run_audio_export_job or is wrapped as a command job, whose answer is the
 * runner's result string as JSON.
 */
#include "video/audio_export.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "core/text.h"
#include "core/output_file.h"
#include "tools/media_program.h"
#include "tools/media_probe.h"
#include "video/ffmpeg_runner.h"

namespace audio_export {
namespace {

using transcode_presets::ArgList;

// The record fields both commands share, with what tells them apart.
struct AudioExportRequest {
  // These members refer to the caller's strings, so a request must not outlive the args it was
  // built from.
  const std::string& ffmpeg_path;
  const std::string& ffprobe_path;
  const std::string& input_path;
  const std::string& output_path;
  std::string_view format;
  uint32_t kbps;
  std::string_view label;
};

// Checks run in order and the first failure is returned. Program names come first and the audio
// probe comes last, so ffprobe is validated before it is run.
Result<void> check_request(const AudioExportRequest& request) {
  if (auto ffmpeg =
          media_program::validate_media_program(request.ffmpeg_path, media_program::kFfmpegNames);
      !ffmpeg) {
    return ffmpeg;
  }
  if (auto ffprobe =
          media_program::validate_media_program(request.ffprobe_path, media_program::kFfprobeNames);
      !ffprobe) {
    return ffprobe;
  }
  if (auto present = media_program::require_input_file(request.input_path); !present) return present;
  if (auto apart = core::refuse_output_onto_input(request.input_path, request.output_path); !apart) return apart;
  if (auto writable = ffmpeg_runner::refuse_unwritable_output(request.output_path); !writable) return writable;
  if (!media_probe::input_has_audio(request.ffprobe_path, request.input_path)) {
    return fail("El archivo no tiene pista de audio.");
  }
  return {};
}

// The first audio stream alone; the picture of a video input is dropped.
ArgList audio_export_args(const AudioExportRequest& request) {
  ArgList args = transcode_presets::ffmpeg_base_args(request.input_path);
  // -vn is added only when the input has a picture. -map 0:a:0 then selects the first audio
  // stream.
  if (media_probe::input_has_video(request.ffprobe_path, request.input_path)) args.push_back("-vn");
  args.insert(args.end(), {"-map", "0:a:0"});
  std::ranges::move(audio_export_encode_args(request.format, request.kbps),
                    std::back_inserter(args));
  return args;
}

Result<AudioExportJob> prepare(const AudioExportRequest& request) {
  if (auto checked = check_request(request); !checked) return fail(checked.error());
  return AudioExportJob{request.ffmpeg_path, request.ffprobe_path,  request.input_path,
                        request.output_path, audio_export_args(request), std::string(request.label)};
}

commands::Job as_command_job(const AppHandle& app, AudioExportJob job) {
  // The lambda is mutable so the captured job can be moved into the run. The written string
  // becomes a JSON string.
  return [app, job = std::move(job)]() mutable -> Result<nlohmann::ordered_json> {
    auto written = run_audio_export_job(app, std::move(job));
    if (!written) return fail(written.error());
    return nlohmann::ordered_json(*written);
  };
}

}  // namespace

ArgList audio_export_encode_args(std::string_view format, uint32_t kbps) {
  // The bitrate is clamped to 64–320: 32 gives "64k", 500 gives "320k", 192 stays "192k". Only MP3
  // and the AAC fallback use it.
  const std::string bitrate = fmt::format("{}k", std::clamp<uint32_t>(kbps, 64, 320));
  // Format matching ignores letter case, so "FLAC" selects flac.
  const std::string lowered = core::ascii_lowercase(format);
  if (lowered == "flac") return {"-c:a", "flac", "-compression_level", "8", "-f", "flac"};
  if (lowered == "wav") return {"-c:a", "pcm_s16le", "-f", "wav"};
  if (lowered == "mp3") return {"-c:a", "libmp3lame", "-b:a", bitrate, "-f", "mp3"};
  // Any other format, an empty one included, becomes AAC in ffmpeg's ipod muxer.
  return {"-c:a", "aac", "-b:a", bitrate, "-f", "ipod"};
}

Result<AudioExportJob> prepare_export_mp3(const ExportMp3Args& args) {
  // The format is fixed to MP3 whatever else the args hold.
  return prepare({args.ffmpeg_path, args.ffprobe_path, args.input_path, args.output_path, "mp3",
                  args.audio_bitrate_kbps, "Extrayendo audio MP3…"});
}

Result<AudioExportJob> prepare_transcode_audio_export(const TranscodeAudioExportArgs& args) {
  return prepare({args.ffmpeg_path, args.ffprobe_path, args.input_path, args.output_path,
                  args.audio_format, args.audio_bitrate_kbps, "Convirtiendo audio…"});
}

Result<std::string> run_audio_export_job(const AppHandle& app, AudioExportJob job) {
  return ffmpeg_runner::run_ffmpeg_with_progress(app, job.ffmpeg_path, job.ffprobe_path,
                                                 job.input_path, job.output_path,
                                                 std::move(job.args), job.label);
}

Result<commands::Job> export_mp3(const AppHandle& app, const ExportMp3Args& args) {
  auto job = prepare_export_mp3(args);
  if (!job) return fail(job.error());
  return as_command_job(app, std::move(*job));
}

Result<commands::Job> transcode_audio_export(const AppHandle& app,
                                             const TranscodeAudioExportArgs& args) {
  auto job = prepare_transcode_audio_export(args);
  if (!job) return fail(job.error());
  return as_command_job(app, std::move(*job));
}

}  // namespace audio_export
