/*
 * Checks and runs a LUT export as a background Job with one of two engines. apply_lut_export
 * checks the programs, input, output and LUT file in order. For the "tintora" engine it gates on
 * Compressor being ready; otherwise it builds a LutExportPlan from probes of the source and turns
 * it into ffmpeg arguments. The ffmpeg job may run a stabilization pre-pass first: Gyroflow writes
 * an intermediate file, and vid.stab extends the filter chain. It then appends "-vf" last and runs
 * ffmpeg with progress. The Compressor job may also make a stabilized intermediate before handing
 * the file to Compressor.
 */
#include "video/lut_export.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/output_file.h"
#include "core/text.h"
#include "tools/media_probe.h"
#include "tools/media_program.h"
#include "video/ffmpeg_runner.h"
#include "video/output_timecode.h"
#include "video/transcode_presets.h"
#include "video/video_stabilize.h"

namespace fs = std::filesystem;

namespace lut_export {
namespace {

using video_export::ArgList;

// plan_lut_export clamps sharpen_amount to this bound, so 250 becomes 100.
constexpr uint8_t kMaxSharpen = 100;

void append(ArgList& args, const ArgList& more) { args.insert(args.end(), more.begin(), more.end()); }

// The droplet engine is chosen only by this exact text.
bool wants_droplet(const ApplyLutExportArgs& request) { return request.export_engine == "tintora"; }

// The error text names the path that was not a regular file.
Result<void> require_lut_file(const std::string& lut_path) {
  if (media_program::names_regular_file(lut_path)) return {};
  return fail("No se encontró el LUT: " + lut_path);
}

// The reason the droplet engine cannot run now, in the words the page shows.
std::string droplet_unavailable_text(const compressor_export::TintoraExportStatus& status) {
  // Compressor is checked before the preset, so a machine lacking both is told about Compressor.
  if (!status.compressor_ready) return "TINTORA requiere Apple Compressor. Instálalo o elige VideoToolbox.";
  if (!status.preset_ready)
    return fmt::format("No se encontró el preset TINTORA. Compila con {} o elige VideoToolbox.",
                       compressor_export::kPackagingCommand);
  return "TINTORA no está disponible. Elige VideoToolbox.";
}

// Web wins over hardware, though plan_lut_export already clears hardware for the web preset.
std::string export_label(bool web, bool hardware) {
  if (web) return "Aplicando LUT y exportando (Web 1080p30)…";
  if (hardware) return "Aplicando LUT y exportando (VideoToolbox)…";
  return "Aplicando LUT y exportando…";
}

// The export's answer: the output path as a JSON string.
Result<nlohmann::ordered_json> path_answer(Result<std::string> output) {
  if (!output) return fail(std::move(output.error()));
  return nlohmann::ordered_json(std::move(*output));
}

std::string path_text(const fs::path& path) { return core::valid_utf8(path.string()); }

}  // namespace

LutExportPlan plan_lut_export(const ApplyLutExportArgs& request) {
  LutExportPlan plan;
  // These probes run at command time, before any Job exists.
  plan.audio = media_probe::input_has_audio(request.ffprobe_path, request.input_path);
  media_probe::PictureFacts picture = media_probe::probe_picture_facts(request.ffprobe_path, request.input_path);
  // from_source keeps the source timecode unchanged when resolution_frame_rate gives no rate.
  plan.timecode =
      output_timecode::from_source(picture, video_export::resolution_frame_rate(request.resolution_preset));
  std::string quoted_lut = transcode_presets::escape_ffmpeg_filter_path(request.lut_path);
  bool prefers_hardware =
      video_export::lut_export_prefers_hardware(request.ffmpeg_path, request.video_codec, request.bitrate_preset);
  uint8_t sharpen = std::min(request.sharpen_amount, kMaxSharpen);
  plan.web = request.resolution_preset == "web";
  // The web preset always uses its own encode, so a hardware preference is dropped there.
  bool hardware = prefers_hardware && !plan.web;
  // main42210 is set only for a hardware, non-H.264 encode when ffmpeg reports HEVC VideoToolbox
  // support for it.
  plan.main42210 = hardware && !video_export::is_h264_codec(request.video_codec) &&
                   video_export::hevc_videotoolbox_supports_main42210(request.ffmpeg_path);
  plan.filter_chain = video_export::lut_export_video_filter(quoted_lut, hardware, sharpen, request.resolution_preset,
                                                            plan.main42210, picture.size,
                                                            video_export::source_matrix(picture));
  // Only the exact engine "gyroflow" with stabilization on takes the Gyroflow pre-pass. Any other
  // engine with stabilization on goes through vid.stab in the job.
  plan.gyroflow = request.stabilize_enabled && request.stabilize_engine == "gyroflow";
  plan.label = export_label(plan.web, hardware);
  return plan;
}

Result<ArgList> lut_export_args(const ApplyLutExportArgs& request, const std::string& input_path,
                                const LutExportPlan& plan) {
  ArgList args = transcode_presets::ffmpeg_base_args(input_path);
  append(args, {"-filter_threads", "0"});
  // No timecode track is mapped: the muxer writes one from the source's timecode (below).
  append(args, video_export::lut_export_stream_maps({}, plan.audio));
  // The web branch ignores video_codec and bitrate_preset. It writes H.264 color tags and never
  // probes the bitrate.
  if (plan.web) {
    append(args, video_export::web_video_encode_args(request.ffmpeg_path));
    append(args, video_export::lut_export_color_output_tags("h264"));
    if (plan.audio) append(args, video_export::web_audio_encode_args());
  } else {
    auto kbps = transcode_presets::resolve_export_bitrate_kbps(request.ffprobe_path, input_path, request.bitrate_preset);
    // Only "original" can fail here, when probing the source bitrate fails, and that aborts the
    // arguments.
    if (!kbps) return fail(kbps.error());
    append(args, video_export::lut_export_video_encode_args(request.ffmpeg_path, request.video_codec,
                                                           request.bitrate_preset, *kbps, plan.main42210));
    append(args, video_export::lut_export_color_output_tags(request.video_codec));
    if (plan.audio) append(args, video_export::lut_export_audio_args(request.container_format));
  }
  append(args, video_export::lut_export_muxer_args(request.container_format));
  // The web encode passes "h264", matching the color tags chosen above.
  append(args, transcode_presets::h264_mov_tag_args(request.container_format, plan.web ? "h264" : request.video_codec));
  // Adds nothing when the plan has no timecode.
  append(args, transcode_presets::timecode_args(plan.timecode));
  return args;
}

Result<commands::Job> apply_lut_export(const AppHandle& app, const ApplyLutExportArgs& request,
                                       const LutExportSetup& setup) {
  // The checks run in this order, and the first one that fails is the command's error.
  if (auto ffmpeg = media_program::validate_media_program(request.ffmpeg_path, media_program::kFfmpegNames); !ffmpeg)
    return fail(ffmpeg.error());
  if (auto ffprobe = media_program::validate_media_program(request.ffprobe_path, media_program::kFfprobeNames);
      !ffprobe)
    return fail(ffprobe.error());
  if (auto input = media_program::require_input_file(request.input_path); !input) return fail(input.error());
  // The output must not be the input file.
  if (auto apart = core::refuse_output_onto_input(request.input_path, request.output_path); !apart)
    return fail(apart.error());
  // The writability check belongs to the chosen engine.
  if (auto writable = wants_droplet(request) ? compressor_export::refuse_unwritable_output(request.output_path)
                                             : ffmpeg_runner::refuse_unwritable_output(request.output_path);
      !writable)
    return fail(writable.error());
  if (auto lut = require_lut_file(request.lut_path); !lut) return fail(lut.error());

  if (wants_droplet(request)) {
    // The gate is evaluated once at command time; the status is asked again only to word the
    // reason.
    if (!compressor_export::tintora_export_ready(app, setup.compressor))
      return fail(droplet_unavailable_text(compressor_export::tintora_export_status(app, setup.compressor)));
    // app, request and setup are captured by value, so the Job keeps them after the command
    // returns.
    return commands::Job([app, request, setup] {
      return path_answer(apply_lut_export_compressor_job(app, request, setup));
    });
  }

  // Building the plan and arguments before the Job makes errors such as a failed bitrate probe
  // show up at once.
  LutExportPlan plan = plan_lut_export(request);
  auto args = lut_export_args(request, request.input_path, plan);
  if (!args) return fail(args.error());
  // mutable lets the captured args be moved into the job call.
  return commands::Job([app, request, args = std::move(*args), plan = std::move(plan), setup]() mutable {
    return path_answer(apply_lut_export_ffmpeg_job(app, request, std::move(args), plan, setup));
  });
}

Result<std::string> apply_lut_export_ffmpeg_job(const AppHandle& app, const ApplyLutExportArgs& request,
                                                ArgList args, const LutExportPlan& plan, const LutExportSetup& setup) {
  const auto params = video_stabilize::vidstab_params_of(request);
  std::string input = request.input_path;
  std::string filter_chain = plan.filter_chain;
  // The pre-pass's file, removed when the job ends, whatever the encode did.
  video_stabilize::TemporaryFile intermediate;
  std::optional<video_stabilize::VidStabSession> session;

  if (plan.gyroflow) {
    auto made = gyroflow_export::run_stabilize_intermediate(
        app, request.ffmpeg_path, request.ffprobe_path, request.gyroflow_smoothness, request.input_path,
        request.output_path, request.stabilize_engine, params, setup.gyroflow);
    if (!made) return fail(made.error());
    // Taking the made file here ties its removal to the end of this job.
    intermediate = video_stabilize::TemporaryFile(*made);
    input = path_text(*made);
    // The encode reads the intermediate: its arguments, and "original"'s rate, come from it, and
    // it maps the source's sound only when the intermediate still holds it.
    LutExportPlan intermediate_plan = plan;
    // Sound is mapped only when the source had it and the intermediate still has it.
    intermediate_plan.audio = plan.audio && media_probe::input_has_audio(request.ffprobe_path, input);
    // The arguments built at command time were aimed at the source, so they are replaced by ones
    // built against the intermediate.
    auto rebuilt = lut_export_args(request, input, intermediate_plan);
    if (!rebuilt) return fail(rebuilt.error());
    args = std::move(*rebuilt);
  } else if (request.stabilize_enabled) {
    auto started = video_stabilize::VidStabSession::start(app, request.ffmpeg_path, request.ffprobe_path,
                                                          request.input_path, request.output_path, params);
    if (!started) return fail(started.error());
    session = std::move(*started);
    // A successful start may still give no session, and then the chain stays as planned.
    if (session) filter_chain = session->apply_to_vf_chain(params, filter_chain);
  }

  // "-vf" goes last, after any change to the chain made by stabilization.
  append(args, {"-vf", filter_chain});
  // input is the intermediate when the Gyroflow pre-pass ran.
  return ffmpeg_runner::run_ffmpeg_with_progress(app, request.ffmpeg_path, request.ffprobe_path, input,
                                                 request.output_path, std::move(args), plan.label);
}

Result<std::string> apply_lut_export_compressor_job(const AppHandle& app, const ApplyLutExportArgs& request,
                                                    const LutExportSetup& setup) {
  std::string input = request.input_path;
  video_stabilize::TemporaryFile intermediate;
  // Here any enabled stabilization goes through run_stabilize_intermediate with the requested
  // engine; no vid.stab session is used.
  if (request.stabilize_enabled) {
    auto made = gyroflow_export::run_stabilize_intermediate(
        app, request.ffmpeg_path, request.ffprobe_path, request.gyroflow_smoothness, request.input_path,
        request.output_path, request.stabilize_engine, video_stabilize::vidstab_params_of(request), setup.gyroflow);
    if (!made) return fail(made.error());
    intermediate = video_stabilize::TemporaryFile(*made);
    input = path_text(*made);
  }
  // The LUT is applied by Compressor, and the intermediate stays alive until this call returns.
  return compressor_export::run_tintora_compressor_export(app, request.ffprobe_path, input, request.output_path,
                                                          request.lut_path, setup.compressor);
}

}  // namespace lut_export
