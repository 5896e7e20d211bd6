#include "video/video_stabilize.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.h"
#include "core/os_error.h"
#include "core/scratch_names.h"
#include "core/standard_folders.h"
#include "core/text.h"
#include "tools/media_probe.h"
#include "tools/media_program.h"
#include "tools/process.h"
#include "video/compressor_export.h"
#include "video/ffmpeg_runner.h"
#include "video/transcode_presets.h"
#include "video/video_export.h"

namespace fs = std::filesystem;

namespace video_stabilize {
namespace {

// The last normal component of a path: trailing separators and "." are ignored, and a path
// ending in ".." or at the root has none.
std::optional<std::string> last_file_name(const fs::path& path) {
  std::optional<std::string> name;
  for (const fs::path& part : path.relative_path()) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    name = std::move(text);
  }
  if (name == "..") return std::nullopt;
  return name;
}

// The file name without its last extension; a name like ".cache" is its own stem.
std::string stem_or_export(const fs::path& name_path) {
  std::optional<std::string> name = last_file_name(name_path);
  if (!name) return "export";
  size_t dot = name->rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? *name : name->substr(0, dot);
  if (stem.empty() || !core::is_valid_utf8(stem)) return "export";
  return stem;
}

// A NUL byte (from the output's stem) would make the system read a shorter path, another file:
// such a path names nothing here and is never deleted.

// Something, even a dangling link, stands at the path.
bool names_anything(const fs::path& path) {
  std::error_code ignored;
  return !core::holds_nul_byte(path.native()) && fs::exists(fs::symlink_status(path, ignored));
}

void remove_quietly(const fs::path& path) {
  if (core::holds_nul_byte(path.native())) return;
  std::error_code ignored;
  fs::remove(path, ignored);
}

bool names_regular_file(const fs::path& path) {
  return media_program::names_regular_file(path.native());
}

std::string missing_vidstab_message() {
  return fmt::format(
      "FFmpeg no incluye VidStab (vidstabdetect). Reempaqueta con ffmpeg-full: brew install "
      "ffmpeg-full && {}",
      compressor_export::kPackagingCommand);
}

std::string path_text(const fs::path& path) { return core::valid_utf8(path.native()); }

// `filters` in front of `chain`, "," between them; `chain` alone without filters.
std::string behind(const std::optional<std::string>& filters, std::string chain) {
  return filters ? fmt::format("{},{}", *filters, chain) : chain;
}

// What both passes put in front of the VidStab filters. libvidstab stops the whole process on a
// frame with an odd side, and on an RGB one in the transform: an odd side loses its last column or
// row (measured on the frame ffmpeg hands on, so a turned source is cropped as shown), and RGB
// goes into BT.709 limited-range YUV 4:4:4, which every step behind the transform then reads.
// Those frames say so themselves: the ProRes encoder writes the frames' tags, not the output's.
std::optional<std::string> frame_preparation(const media_probe::PictureFacts& source) {
  std::vector<std::string> steps;
  if (source.size)
    if (auto crop = video_export::odd_size_crop_filter(*source.size, video_export::kChroma420)) steps.push_back(*crop);
  if (video_export::is_rgb_source(source)) {
    steps.push_back(video_export::rgb_to_bt709_filter("yuv444p"));
    steps.push_back(video_export::frame_tags_filter(video_export::kBt709Limited));
  }
  if (steps.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(steps, ","));
}

std::vector<std::string> detect_pass_args(const std::string& input_path, uint32_t shakiness,
                                          const fs::path& transform_path,
                                          const std::optional<std::string>& frame_preparation) {
  std::vector<std::string> args = transcode_presets::ffmpeg_base_args(input_path);
  args.emplace_back("-vf");
  args.push_back(behind(frame_preparation, fmt::format(
      "eq=gamma=1.35:contrast=1.3:brightness=0.02,vidstabdetect=shakiness={}:accuracy=15:"
      "stepsize=3:mincontrast=0.06:result={}",
      shakiness, transcode_presets::escape_ffmpeg_filter_path(path_text(transform_path)))));
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

// A lossless-enough intermediate: ProRes HQ when the ffmpeg has it, else lossless H.264 (which
// goes into a MOV, so it keeps its "avc1" tag).
std::vector<std::string> intermediate_encoder_args(const std::string& ffmpeg_path) {
  if (video_export::ffmpeg_supports_encoder(ffmpeg_path, "prores_ks")) {
    return {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"};
  }
  if (video_export::ffmpeg_supports_encoder(ffmpeg_path, "prores_videotoolbox")) {
    return {"-c:v", "prores_videotoolbox", "-allow_sw", "1", "-profile:v", "3",
            "-pix_fmt", "yuv422p10le"};
  }
  std::vector<std::string> args = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", "-pix_fmt", "yuv422p10le"};
  std::vector<std::string> tag = transcode_presets::h264_mov_tag_args("mov", "h264");
  args.insert(args.end(), tag.begin(), tag.end());
  return args;
}

std::vector<std::string> intermediate_pass_args(const std::string& ffmpeg_path,
                                                const std::string& ffprobe_path,
                                                const std::string& input_path,
                                                const std::string& chain, bool rgb_source) {
  bool audio = media_probe::input_has_audio(ffprobe_path, input_path);
  std::vector<std::string> args = transcode_presets::ffmpeg_base_args(input_path);
  args.insert(args.end(), {"-vf", chain, "-map", "0:v:0"});
  if (audio) args.insert(args.end(), {"-map", "0:a:0"});
  std::vector<std::string> encoder = intermediate_encoder_args(ffmpeg_path);
  args.insert(args.end(), encoder.begin(), encoder.end());
  // An RGB source's pictures are BT.709 limited-range YUV from the preparation on.
  media_probe::StreamColorTags tags = rgb_source ? video_export::kBt709Limited
                                                 : media_probe::probe_stream_color_tags(ffprobe_path, input_path);
  std::vector<std::string> colour = video_export::color_metadata_output_args(tags);
  args.insert(args.end(), colour.begin(), colour.end());
  if (audio) args.insert(args.end(), {"-c:a", "copy"});
  args.insert(args.end(), {"-movflags", "+write_colr", "-f", "mov"});
  return args;
}

}  // namespace

uint32_t VidStabParams::transform_smoothing() const {
  return std::min<uint32_t>(smoothing >= 6 ? smoothing : 5, 150);
}

uint32_t VidStabParams::detect_shakiness() const {
  return shakiness == 0 ? 1 : std::min<uint32_t>(shakiness, 10);
}

uint32_t VidStabParams::transform_zoom() const { return std::min<uint32_t>(zoom, 25); }

std::string VidStabParams::apply_to_vf_chain(std::string_view transform_path,
                                             std::string_view chain) const {
  if (!enabled) return std::string(chain);
  std::string transform = fmt::format(
      "vidstabtransform=input={}:smoothing={}:crop=black:optzoom=2:zoom={}:zoomspeed=0.8:"
      "optalgo=gauss:interpol=bicubic,scale=trunc(iw/2)*2:trunc(ih/2)*2",
      transcode_presets::escape_ffmpeg_filter_path(transform_path), transform_smoothing(),
      transform_zoom());
  if (chain.empty()) return transform;
  return fmt::format("{},{}", transform, chain);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), scratch_(std::move(other.scratch_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    scratch_ = std::move(other.scratch_);
  }
  return *this;
}

void TemporaryFile::remove() {
  if (!path_.empty()) remove_quietly(path_);
  path_.clear();
  scratch_ = {};
}

Result<std::optional<VidStabSession>> VidStabSession::start(
    const AppHandle& app, const std::string& ffmpeg_path, const std::string& ffprobe_path,
    const std::string& input_path, const fs::path& name_path, const VidStabParams& params) {
  if (!params.enabled) return std::optional<VidStabSession>{};
  // Owning the path from the start removes whatever the analysis leaves on any failure.
  VidStabSession session(TemporaryFile(temporary_pass_path("quorvex-vidstab", name_path, "trf")));
  if (!ffmpeg_supports_vidstab(ffmpeg_path)) return fail(missing_vidstab_message());
  const media_probe::PictureFacts source = media_probe::probe_picture_facts(ffprobe_path, input_path);
  session.frame_preparation_ = frame_preparation(source);
  session.rgb_source_ = video_export::is_rgb_source(source);

  auto analysed = ffmpeg_runner::run_ffmpeg_null_output(
      app, ffmpeg_path, ffprobe_path, input_path,
      detect_pass_args(input_path, params.detect_shakiness(), session.transform_path(), session.frame_preparation_),
      "Analizando movimiento (VidStab)…");
  if (!analysed) return fail(analysed.error());
  if (!names_regular_file(session.transform_path())) {
    return fail(
        "VidStab no generó el archivo de transformación (.trf). Prueba con otro clip o más "
        "shakiness.");
  }
  return std::optional<VidStabSession>(std::move(session));
}

std::string VidStabSession::apply_to_vf_chain(const VidStabParams& params, std::string_view chain) const {
  std::string stabilized = params.apply_to_vf_chain(path_text(transform_path()), chain);
  if (!params.enabled) return stabilized;
  return behind(frame_preparation_, std::move(stabilized));
}

bool ffmpeg_supports_vidstab(const std::string& ffmpeg_path) {
  auto outcome =
      process::run_captured({.program = ffmpeg_path, .args = {"-hide_banner", "-filters"}}, kFilterListLimit);
  if (!outcome || outcome->timed_out || outcome->code != 0) return false;
  return outcome->out.find("vidstabdetect") != std::string::npos &&
         outcome->out.find("vidstabtransform") != std::string::npos;
}

Result<bool> ffmpeg_supports_vidstab_command(const std::string& ffmpeg_path) {
  if (auto allowed = media_program::validate_media_program(ffmpeg_path, media_program::kFfmpegNames);
      !allowed) {
    return fail(allowed.error());
  }
  return ffmpeg_supports_vidstab(ffmpeg_path);
}

Result<void> run_vidstab_export_to_file(const AppHandle& app, const std::string& ffmpeg_path,
                                        const std::string& ffprobe_path,
                                        const std::string& input_path,
                                        const fs::path& output_path,
                                        const VidStabParams& params) {
  if (!params.enabled) return fail("Estabilización no activada.");
  auto session = VidStabSession::start(app, ffmpeg_path, ffprobe_path, input_path, output_path,
                                       params);
  if (!session) return fail(session.error());
  if (!*session) return fail("No se pudo iniciar VidStab.");

  std::string chain = (*session)->apply_to_vf_chain(params, "");
  std::vector<std::string> args =
      intermediate_pass_args(ffmpeg_path, ffprobe_path, input_path, chain, (*session)->rgb_source());

  std::error_code removal;
  if (names_anything(output_path) && !fs::remove(output_path, removal) && removal) {
    return fail(fmt::format("No se pudo sobrescribir el archivo temporal ({}): {}",
                            path_text(output_path), core::os_error_text(removal.value())));
  }
  // Whatever the encode leaves there goes unless it succeeds; the caller owns the file from then on.
  TemporaryFile intermediate(output_path);
  auto encoded = ffmpeg_runner::run_ffmpeg_with_progress(
      app, ffmpeg_path, ffprobe_path, input_path, path_text(output_path), std::move(args),
      "Estabilizando vídeo (VidStab)…");
  if (!encoded) return fail(encoded.error());
  intermediate.release();
  return {};
}

fs::path stabilized_intermediate_path(const fs::path& name_path) {
  return temporary_pass_path("quorvex-stabilized", name_path, "mov");
}

fs::path temporary_pass_path(std::string_view prefix, const fs::path& name_path,
                             std::string_view extension) {
  return core::system_temporary_folder() / core::name_within_limit(fmt::format("{}-{}-", prefix, core::scratch_name_part()),
                                                                   stem_or_export(name_path),
                                                                   fmt::format(".{}", extension));
}

}  // namespace video_stabilize
