/*
 * Builds ffmpeg argument lists and filter text for exports: the base input options, the H.264 or
 * HEVC encoder, bitrates from presets in Mb/s or kb/s, muxer options, timecode, and a LUT path
 * escaped for filter graphs. Codec and container names are lower-cased before comparing, while
 * bitrate preset names must match exactly. Only the "original" preset runs ffprobe to resolve a
 * bitrate.
 */
#include "video/transcode_presets.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "tools/media_probe.h"
#include "tools/media_program.h"

namespace transcode_presets {
namespace {

// Widening to 64 bits before multiplying makes rates above 4,294,967 Mb/s clamp to UINT32_MAX
// instead of wrapping.
uint32_t kbps_saturating(uint32_t mbps) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mbps} * 1'000, UINT32_MAX));
}

// Uses ffmpeg's "M" suffix, so 35 becomes "35M".
std::string megabits(uint64_t mbps) { return fmt::format("{}M", mbps); }

// Escapes for the filter's option parser, which reads "\x" as a literal x and splits options at ":".
std::string escape_for_option_parser(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size() + 8);
  for (char c : path) {
    // For example, C:\a'b becomes C\:\\a\'b.
    if (c == '\\' || c == '\'' || c == ':') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Quotes for the graph parser, which keeps everything between single quotes as it is and
// cannot escape a quote inside them: a quote closes, is escaped on its own, and reopens.
std::string quote_for_graph_parser(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // For example, it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

ArgList ffmpeg_base_args(std::string_view input_path) {
  return {"-hide_banner", "-loglevel", "error", "-y", "-i", media_program::media_path_argument(input_path)};
}

bool is_h264_codec(std::string_view codec) {
  static constexpr std::array<std::string_view, 4> h264_names{"avc", "h264", "x264", "libx264"};
  // Lower-casing lets "H264" match; any name not in the list is treated as HEVC.
  return std::ranges::find(h264_names, core::ascii_lowercase(codec)) != h264_names.end();
}

ArgList video_codec_args(std::string_view codec, std::string_view encoder_preset) {
  if (is_h264_codec(codec)) return {"-c:v", "libx264", "-preset", std::string(encoder_preset)};
  // Anything that is not H.264 is encoded with libx265, tagged hvc1, and has x265's log level set
  // to errors.
  ArgList args = {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", std::string(encoder_preset)};
  ArgList quiet = x265_params("");
  args.insert(args.end(), quiet.begin(), quiet.end());
  return args;
}

ArgList x265_params(std::string_view params) {
  constexpr std::string_view errors_only = "log-level=error";
  if (params.empty()) return {"-x265-params", std::string(errors_only)};
  // Caller params come first, so "aq-mode=3" becomes "aq-mode=3:log-level=error".
  return {"-x265-params", fmt::format("{}:{}", params, errors_only)};
}

ArgList bitrate_pair(std::string_view codec, uint32_t mbps) {
  ArgList args = video_codec_args(codec, "medium");
  const std::string rate = megabits(mbps);
  // The buffer is twice the rate: 35 gives 35M, 35M and 70M. The 2ull keeps the doubling in 64
  // bits.
  args.insert(args.end(), {"-b:v", rate, "-maxrate", rate, "-bufsize", megabits(2ull * mbps)});
  return args;
}

ArgList video_encode_args(std::string_view codec, std::string_view bitrate_preset, uint32_t mbps) {
  // "archivo" uses constant quality instead of a bitrate: CRF 16 for H.264 or 18 for HEVC, at the
  // slow preset with no rate cap.
  if (bitrate_preset == "archivo") {
    ArgList args = video_codec_args(codec, "slow");
    args.insert(args.end(), {"-crf", is_h264_codec(codec) ? "16" : "18"});
    return args;
  }
  // "minima" is fixed at 8 Mb/s whatever mbps was passed.
  if (bitrate_preset == "minima") return bitrate_pair(codec, 8);
  return bitrate_pair(codec, mbps);
}

bool is_mov_container(std::string_view container) { return core::ascii_lowercase(container) == "mov"; }

ArgList muxer_args(std::string_view container) {
  if (is_mov_container(container)) return {"-f", "mov"};
  // Any container name other than "mov" gets MP4 with faststart.
  return {"-f", "mp4", "-movflags", "+faststart"};
}

ArgList h264_mov_tag_args(std::string_view container, std::string_view codec) {
  // Only H.264 in MOV gets this flag; every other pair gets nothing.
  if (is_mov_container(container) && is_h264_codec(codec)) return {"-f_strict", "unofficial"};
  return {};
}

ArgList timecode_args(const std::optional<std::string>& timecode) {
  if (!timecode) return {};
  return {"-timecode", *timecode};
}

uint32_t static_bitrate_mbps_for_preset(std::string_view bitrate_preset) {
  struct PresetRate {
    std::string_view preset;
    uint32_t mbps;
  };
  static constexpr std::array<PresetRate, 7> table{{{"muy_alta", 100},
                                                    {"alta", 80},
                                                    {"50mbps", 50},
                                                    {"media", 35},
                                                    {"moderada", 25},
                                                    {"baja", 15},
                                                    {"minima", 8}}};
  const auto* found = std::ranges::find(table, bitrate_preset, &PresetRate::preset);
  // An unknown preset, "original" included, falls back to 50 Mb/s.
  return found != table.end() ? found->mbps : 50;
}

Result<uint32_t> resolve_export_bitrate_mbps(const std::string& ffprobe_path,
                                             const std::string& input_path,
                                             std::string_view bitrate_preset) {
  if (bitrate_preset == "original") {
    return media_probe::probe_source_video_bitrate_mbps(ffprobe_path, input_path);
  }
  return static_bitrate_mbps_for_preset(bitrate_preset);
}

Result<uint32_t> resolve_export_bitrate_kbps(const std::string& ffprobe_path,
                                             const std::string& input_path,
                                             std::string_view bitrate_preset) {
  // These two names are fixed at 50,000 kb/s and never probe the source.
  if (bitrate_preset == "cincuenta" || bitrate_preset == "droplet") return 50'000;
  // For example, "media" gives 35 × 1,000 = 35,000 kb/s.
  if (bitrate_preset != "original") return static_bitrate_mbps_for_preset(bitrate_preset) * 1'000;
  auto mbps = media_probe::probe_source_video_bitrate_mbps(ffprobe_path, input_path);
  if (!mbps) return fail(mbps.error());
  // The result is at least 1,000 kb/s, so a probe that reports 0 gives 1 Mb/s.
  return std::max<uint32_t>(kbps_saturating(*mbps), 1'000);
}

// Two levels read a filter argument: the graph parser takes the whole "name=options" text,
// honouring single quotes, then the filter's option parser splits it at ":" honouring
// backslashes. Quoting only for the first level loses apostrophes and colons at the second.
std::string escape_ffmpeg_filter_path(std::string_view path) {
  // The option-parser escape must run first and the quoting second: a'b:c becomes a\'b\:c, then
  // 'a\'\''b\:c'.
  return quote_for_graph_parser(escape_for_option_parser(path));
}

}  // namespace transcode_presets
