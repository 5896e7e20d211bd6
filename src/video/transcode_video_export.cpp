/*
 * Builds and runs the plain video transcode. prepare_transcode checks the request, probes the
 * source once into SourceFlags and builds the ffmpeg arguments in a fixed order: base head, stream
 * maps, encoders, colour tags, muxer, MOV tag option, timecode. transcode_video_export puts the
 * rest into a Job. That job may run a stabilization pre-pass. A Gyroflow intermediate replaces the
 * input, so the audio flag, colour and arguments are worked out again from that file. A VidStab
 * session only adds filters. The "-vf" chain is appended last, and the runner then adds the
 * output.
 */
#include "video/transcode_video_export.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/output_file.h"
#include "core/text.h"
#include "tools/media_program.h"
#include "tools/media_probe.h"
#include "video/ffmpeg_runner.h"
#include "video/output_timecode.h"
#include "video/video_export.h"

namespace fs = std::filesystem;

namespace transcode_video_export {
namespace {

// The label that the progress runner reports while the encode runs.
constexpr std::string_view kEncodeLabel = "Transcodificando vídeo…";

void append(transcode_presets::ArgList& args, const transcode_presets::ArgList& more) {
  args.insert(args.end(), more.begin(), more.end());
}

// Checks run in order and stop at the first failure: both programs must pass validation against
// the accepted ffmpeg and ffprobe names, the input must exist, the output must not be the input,
// and the output must be writable.
Result<void> check_request(const TranscodeVideoExportArgs& request) {
  if (auto allowed = media_program::validate_media_program(request.ffmpeg_path,
                                                           media_program::kFfmpegNames);
      !allowed) {
    return allowed;
  }
  if (auto allowed = media_program::validate_media_program(request.ffprobe_path,
                                                           media_program::kFfprobeNames);
      !allowed) {
    return allowed;
  }
  if (auto present = media_program::require_input_file(request.input_path); !present) return present;
  if (auto apart = core::refuse_output_onto_input(request.input_path, request.output_path); !apart) return apart;
  return ffmpeg_runner::refuse_unwritable_output(request.output_path);
}

// The arguments against `input_path`, with the rate that its bitrate preset gives for it.
Result<transcode_presets::ArgList> args_for_input(const TranscodeVideoExportArgs& request,
                                                  const std::string& input_path,
                                                  const SourceFlags& flags) {
  // With the web flag, resolving the bitrate is skipped, so even "original" runs no ffprobe; mbps
  // stays 0, which transcode_args ignores for web.
  uint32_t mbps = 0;
  if (!flags.web) {
    auto resolved = transcode_presets::resolve_export_bitrate_mbps(request.ffprobe_path,
                                                                   input_path,
                                                                   request.bitrate_preset);
    if (!resolved) return fail(resolved.error());
    mbps = *resolved;
  }
  return transcode_args(request, input_path, flags, mbps);
}

// The output's colour: `conversion` (if any), then `tags` into the pictures and the output options.
OutputColour tagged(std::optional<std::string> conversion, const media_probe::StreamColorTags& tags) {
  // With no conversion and no tag to add, the result is empty: no filter piece and no output
  // options.
  if (!conversion && !tags.color_primaries && !tags.color_transfer && !tags.color_space && !tags.color_range) return {};
  // The setparams step comes after the conversion, so the tags describe the converted pictures and
  // not the source's.
  std::string frame_tags = video_export::frame_tags_filter(tags);
  return {.filter = conversion ? fmt::format("{},{}", *conversion, frame_tags) : frame_tags,
          .tags = video_export::color_metadata_output_args(tags)};
}

}  // namespace

// Worked example: an untagged yuv420p 720x480 source with "hd_720" is read as smpte170m, crosses
// into HD, and gets a BT.709 conversion tagged bt709/bt709/bt709/tv. With no preset it keeps its
// values and is tagged smpte170m for matrix, primaries and transfer, plus range tv if it has none.
OutputColour output_colour(const media_probe::PictureFacts& source, std::string_view resolution_preset) {
  // "-pix_fmt yuv420p": every output is 8-bit 4:2:0.
  constexpr std::string_view pixel_format = "yuv420p";
  if (video_export::is_rgb_source(source))
    return tagged(video_export::rgb_to_bt709_filter(pixel_format), video_export::kBt709Limited);
  // Without the pixel format or either size, nothing is decided and nothing is added.
  if (!source.pixel_format || !source.stored_size || !source.size) return {};
  // A source naming all three of matrix, primaries and transfer has its tags carried over by
  // ffmpeg; only a missing range would matter, and it is left alone.
  if (source.color_space && source.color_primaries && source.color_transfer) return {};

  media_probe::StreamColorTags added;  // the tags the output gets beyond those ffmpeg carries over
  std::optional<std::string> conversion;
  // The matrix comes from the source's tag, or else from the size rule applied to the stored size.
  std::string matrix = source.color_space.value_or(std::string(video_export::untagged_matrix(*source.stored_size)));
  if (!source.color_space) {
    if (matrix == "smpte170m" &&
        video_export::output_read_as_hd(resolution_preset, *source.size, video_export::kChroma420)) {
      conversion = video_export::yuv_to_bt709_filter(matrix, pixel_format);
      matrix = "bt709";
      // The converted values are written in limited range (out_range=tv), so the range tag is tv
      // whatever the source said.
      added.color_range = "tv";
    }
    // A matrix tag is added only when the source lacks one; a tagged source keeps its own.
    added.color_space = matrix;
  }
  // Companions exist only for bt709, smpte170m and bt470bg; for any other matrix, missing
  // primaries and transfer stay unset.
  if (auto companions = video_export::primaries_and_transfer_of(matrix)) {
    if (!source.color_primaries) added.color_primaries = std::string(companions->primaries);
    if (!source.color_transfer) added.color_transfer = std::string(companions->transfer);
  }
  if (!source.color_range) added.color_range = "tv";
  return tagged(conversion, added);
}

transcode_presets::ArgList transcode_args(const TranscodeVideoExportArgs& request,
                                          const std::string& input_path, const SourceFlags& flags,
                                          uint32_t mbps) {
  // The order matters: input options come first, then maps, encoders, output tags, muxer and
  // timecode. The filter chain is appended by the job.
  transcode_presets::ArgList args = transcode_presets::ffmpeg_base_args(input_path);
  args.insert(args.end(), {"-map", "0:v:0", "-pix_fmt", "yuv420p"});
  // Only the first audio stream is mapped, and only when the flags say one exists; otherwise the
  // output has no sound.
  if (flags.audio) args.insert(args.end(), {"-map", "0:a:0"});
  if (flags.web) {
    append(args, video_export::web_video_encode_args(request.ffmpeg_path));
    if (flags.audio) append(args, video_export::web_audio_encode_args());
  } else {
    append(args, transcode_presets::video_encode_args(request.video_codec, request.bitrate_preset,
                                                      mbps));
    // Non-web audio is always AAC at 256 kbps, whatever the bitrate preset.
    if (flags.audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k"});
  }
  append(args, flags.colour.tags);
  append(args, transcode_presets::muxer_args(request.container_format));
  // The web encode is always H.264, so the MOV tag check is given "h264" in place of the requested
  // codec.
  append(args, transcode_presets::h264_mov_tag_args(request.container_format, flags.web ? "h264" : request.video_codec));
  append(args, transcode_presets::timecode_args(flags.timecode));
  return args;
}

std::string encode_filter_chain(const std::string& stabilization, std::string_view resolution_preset,
                                std::optional<media_probe::MediaDimensions> source_size,
                                const std::optional<std::string>& colour) {
  // Pieces are joined with commas in a fixed order; with none, the result is an empty string and
  // the caller adds no "-vf".
  std::vector<std::string> pieces;
  if (!stabilization.empty()) pieces.push_back(stabilization);
  // "-pix_fmt yuv420p": the encode halves both sides for the colour planes.
  if (auto frame_size = video_export::frame_size_filter_chain(resolution_preset, source_size, video_export::kChroma420))
    pieces.push_back(std::move(*frame_size));
  if (colour) pieces.push_back(*colour);
  return fmt::format("{}", fmt::join(pieces, ","));
}

Result<PreparedTranscode> prepare_transcode(const TranscodeVideoExportArgs& request) {
  // The checks come first, so nothing is probed for a request that would be refused.
  if (auto checked = check_request(request); !checked) return fail(checked.error());
  media_probe::PictureFacts picture = media_probe::probe_picture_facts(request.ffprobe_path, request.input_path);
  SourceFlags flags{
      .web = request.resolution_preset == "web",
      .gyroflow = request.stabilize_enabled && request.stabilize_engine == "gyroflow",
      .audio = media_probe::input_has_audio(request.ffprobe_path, request.input_path),
      .timecode = output_timecode::from_source(picture, video_export::resolution_frame_rate(request.resolution_preset)),
      .size = picture.size,
      .colour = output_colour(picture, request.resolution_preset)};
  // These arguments are built against the original input; a Gyroflow job rebuilds them against its
  // intermediate.
  auto args = args_for_input(request, request.input_path, flags);
  if (!args) return fail(args.error());
  return PreparedTranscode{flags, std::move(*args)};
}

Result<commands::Job> transcode_video_export(const AppHandle& app,
                                             const TranscodeVideoExportArgs& request,
                                             const gyroflow_export::GyroflowSetup& gyroflow_setup) {
  auto prepared = prepare_transcode(request);
  if (!prepared) return fail(prepared.error());
  // The lambda is mutable so that the captured prepared arguments can be moved into the job call
  // instead of copied.
  return commands::Job([app, request, prepared = std::move(*prepared),
                        gyroflow_setup]() mutable -> Result<nlohmann::ordered_json> {
    auto written = transcode_video_export_job(app, request, prepared.flags,
                                              std::move(prepared.args), gyroflow_setup);
    if (!written) return fail(written.error());
    // The output path is answered as a JSON string.
    return nlohmann::ordered_json(*written);
  });
}

Result<std::string> transcode_video_export_job(const AppHandle& app,
                                               const TranscodeVideoExportArgs& request,
                                               const SourceFlags& flags,
                                               transcode_presets::ArgList args,
                                               const gyroflow_export::GyroflowSetup& gyroflow_setup) {
  video_stabilize::VidStabParams params = video_stabilize::vidstab_params_of(request);
  std::string input = request.input_path;
  std::string stabilization;
  // Whichever pre-pass ran, its file goes when these go: after the encode, or on any failure.
  video_stabilize::TemporaryFile intermediate;
  std::optional<video_stabilize::VidStabSession> session;
  // This starts as the source's colour step and is replaced when a Gyroflow intermediate becomes
  // the input.
  std::optional<std::string> colour = flags.colour.filter;

  if (flags.gyroflow) {
    auto made = gyroflow_export::run_stabilize_intermediate(
        app, request.ffmpeg_path, request.ffprobe_path, request.gyroflow_smoothness,
        request.input_path, request.output_path, request.stabilize_engine, params,
        gyroflow_setup);
    if (!made) return fail(made.error());
    // Ownership of the intermediate's file passes here; it is removed when the job returns,
    // whether the job succeeds or fails.
    intermediate = video_stabilize::TemporaryFile(*made);
    input = core::valid_utf8(made->native());
    // The source's sound is mapped only when the intermediate still holds it.
    SourceFlags intermediate_flags = flags;
    intermediate_flags.audio = flags.audio && media_probe::input_has_audio(request.ffprobe_path, input);
    // Gyroflow writes pictures of its own: the colours to keep are the intermediate's.
    intermediate_flags.colour =
        output_colour(media_probe::probe_picture_facts(request.ffprobe_path, input), request.resolution_preset);
    // The filter chain must use the intermediate's colour step, which matches the rebuilt
    // arguments' tags.
    colour = intermediate_flags.colour.filter;
    // Rebuilding also resolves the bitrate again, so "original" reads the intermediate's bitrate,
    // not the source's.
    auto rebuilt = args_for_input(request, input, intermediate_flags);
    if (!rebuilt) return fail(rebuilt.error());
    args = std::move(*rebuilt);
  } else if (request.stabilize_enabled) {
    auto started = video_stabilize::VidStabSession::start(app, request.ffmpeg_path,
                                                          request.ffprobe_path, request.input_path,
                                                          request.output_path, params);
    if (!started) return fail(started.error());
    session = std::move(*started);
    // An empty session leaves the stabilization text empty, so the chain holds only the size and
    // colour pieces.
    if (session) stabilization = session->apply_to_vf_chain(params, "");
  }

  // The odd-size crop uses flags.size, the size probed from the source in prepare_transcode.
  std::string chain = encode_filter_chain(stabilization, request.resolution_preset, flags.size, colour);
  if (!chain.empty()) args.insert(args.end(), {"-vf", chain});
  // The runner is given the current input, which is the intermediate after a Gyroflow pass,
  // together with the complete argument list.
  return ffmpeg_runner::run_ffmpeg_with_progress(app, request.ffmpeg_path, request.ffprobe_path,
                                                 input, request.output_path, std::move(args),
                                                 kEncodeLabel);
}

}  // namespace transcode_video_export
