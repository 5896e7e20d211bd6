/*
 * Supplies the video pieces of export command lines: encoder capability queries, colour and matrix
 * decisions, filter chains, and encoder, audio, stream-map and muxer arguments. The capability
 * queries run ffmpeg and search its standard output for a name. Colour decisions rest on the
 * players_read_as_hd size rule, which untagged_matrix and output_read_as_hd apply to stored and to
 * output sizes. Filter builders return comma-joined steps (scale, lut3d, cas, setparams, crop,
 * format) that callers splice into a "-vf" chain. In the LUT export, the hardware and main42210
 * flags decide both the encoder arguments and the pixel format and chroma layout the filter chain
 * ends in.
 */
#include "video/video_export.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "tools/process.h"
#include "video/transcode_presets.h"

namespace video_export {
namespace {

// Standard output of a short ffmpeg run, or nothing when it could not be started. The needles
// searched for are ASCII, so the raw bytes answer the same as their lossy UTF-8 decoding.
std::optional<process::RunOutcome> run_ffmpeg_query(const std::string& ffmpeg_path,
                                                    std::vector<std::string> args) {
  // Only a failure to start yields nothing; a run that exits non-zero still returns its outcome,
  // and the caller decides what its code means.
  auto outcome = process::run_captured({.program = ffmpeg_path, .args = std::move(args)});
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

// The web preset's frame rate.
constexpr uint32_t kWebFramesPerSecond = 30;

void append(ArgList& args, const ArgList& more) { args.insert(args.end(), more.begin(), more.end()); }

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  return fmt::format("{}", fmt::join(pieces, separator));
}

std::string scale_filter(int width, int height) {
  return fmt::format("scale={}:{}:force_original_aspect_ratio=decrease:force_divisible_by=2",
                     width, height);
}

// Widening to 64 bits before multiplying lets large inputs clamp to the 32-bit maximum instead of
// wrapping; 50000 gives 150000.
uint32_t saturating_triple(uint32_t value) {
  uint64_t tripled = uint64_t{value} * 3;
  return static_cast<uint32_t>(std::min<uint64_t>(tripled, std::numeric_limits<uint32_t>::max()));
}

// The scaler's name for the matrix of an ffprobe colour-space tag; "auto" for the tags it has no
// matrix for ("gbr", "ycgco", …) and for none.
std::string_view scaler_matrix_name(const std::optional<std::string>& color_space) {
  // Lookup examples: "bt470bg" gives "bt470", both BT.2020 tags give "bt2020", and "gbr" or no tag
  // gives "auto".
  if (!color_space) return "auto";
  static constexpr std::pair<std::string_view, std::string_view> kMatrices[] = {
      {"bt709", "bt709"},         {"bt470bg", "bt470"},       {"smpte170m", "smpte170m"},
      {"smpte240m", "smpte240m"}, {"fcc", "fcc"},             {"bt2020nc", "bt2020"},
      {"bt2020c", "bt2020"},
  };
  for (const auto& [tag, matrix] : kMatrices)
    if (*color_space == tag) return matrix;
  return "auto";
}

// The encoders' option name of a transfer that ffprobe names: the same but for the two gammas of
// BT.470, which ffprobe names after their systems and the option after their exponent.
std::string transfer_option_name(const std::string& transfer) {
  // "bt470m" becomes "gamma22" and "bt470bg" becomes "gamma28"; any other name, such as "bt709",
  // passes through unchanged.
  if (transfer == "bt470m") return "gamma22";
  if (transfer == "bt470bg") return "gamma28";
  return transfer;
}

std::string software_encoder_preset(std::string_view bitrate_preset) {
  // "archivo" trades speed for quality and "minima" trades the other way; every other preset is at
  // "medium".
  if (bitrate_preset == "archivo") return "slow";
  if (bitrate_preset == "minima") return "fast";
  return "medium";
}

}  // namespace

bool is_h264_codec(std::string_view codec) { return transcode_presets::is_h264_codec(codec); }

bool ffmpeg_supports_encoder(const std::string& ffmpeg_path, std::string_view encoder_name) {
  auto outcome = run_ffmpeg_query(ffmpeg_path, {"-hide_banner", "-encoders"});
  // Either a failure to start or a non-zero exit means unsupported; otherwise a plain substring
  // search of the encoder list gives the answer.
  if (!outcome || outcome->code != 0) return false;
  return outcome->out.find(encoder_name) != std::string::npos;
}

bool hevc_videotoolbox_supports_main42210(const std::string& ffmpeg_path) {
  auto outcome = run_ffmpeg_query(ffmpeg_path, {"-hide_banner", "-h", "encoder=hevc_videotoolbox"});
  // The answer comes from the help text alone, whatever the exit code.
  return outcome && outcome->out.find("main42210") != std::string::npos;
}

bool lut_export_prefers_hardware(const std::string& ffmpeg_path, std::string_view codec,
                                 std::string_view bitrate_preset) {
  // "archivo" always uses the software encoder; otherwise hardware is chosen exactly when the
  // VideoToolbox encoder for the codec is listed.
  if (bitrate_preset == "archivo") return false;
  return ffmpeg_supports_encoder(ffmpeg_path,
                                 is_h264_codec(codec) ? "h264_videotoolbox" : "hevc_videotoolbox");
}

std::string sharpen_filter(uint8_t sharpen_amount) {
  // Computed in single precision, as the strength has always been.
  float strength = static_cast<float>(std::min<uint8_t>(sharpen_amount, 100)) / 100.0f * 0.08f;
  return fmt::format("cas={:.3f}", strength);
}

// Size rule: 720x576 counts as SD, while 1280x720 and 1024x578 count as HD (width at least 1280,
// or height above 576).
bool players_read_as_hd(const media_probe::MediaDimensions& size) { return size.width >= 1280 || size.height > 576; }

std::string_view untagged_matrix(const media_probe::MediaDimensions& stored_size) {
  return players_read_as_hd(stored_size) ? "bt709" : "smpte170m";
}

std::optional<PrimariesAndTransfer> primaries_and_transfer_of(std::string_view matrix) {
  if (matrix == "bt709") return PrimariesAndTransfer{"bt709", "bt709"};
  // Both BT.601 matrix tags share the smpte170m primaries and transfer; any other matrix has no
  // companions.
  if (matrix == "smpte170m" || matrix == "bt470bg") return PrimariesAndTransfer{"smpte170m", "smpte170m"};
  return std::nullopt;
}

std::string frame_tags_filter(const media_probe::StreamColorTags& tags) {
  std::vector<std::string> settings;
  if (tags.color_primaries) settings.push_back("color_primaries=" + *tags.color_primaries);
  if (tags.color_transfer) settings.push_back("color_trc=" + *tags.color_transfer);
  if (tags.color_space) settings.push_back("colorspace=" + *tags.color_space);
  if (tags.color_range) settings.push_back("range=" + *tags.color_range);
  // Settings appear only for tags that are set; with none, the result is a bare "setparams=".
  return "setparams=" + join(settings, ":");
}

std::string_view source_matrix(const media_probe::PictureFacts& source) {
  // RGB takes no matrix, and what VidStab gets of it is BT.709 (rgb_to_bt709_filter).
  if (is_rgb_source(source)) return "bt709";
  // An untagged source with a known stored size goes by the size rule; without a size it falls
  // back to the scaler's "auto".
  if (!source.color_space && source.stored_size) return untagged_matrix(*source.stored_size);
  return scaler_matrix_name(source.color_space);
}

bool is_rgb_pixel_format(std::string_view pixel_format) {
  // ffmpeg names every RGB layout by its order of components: "rgb24", "bgra", "gbrp10le", "0rgb".
  for (std::string_view order : {"rgb", "bgr", "gbr"})
    if (pixel_format.find(order) != std::string_view::npos) return true;
  // The palette format is counted as RGB too.
  return pixel_format == "pal8";
}

bool is_rgb_source(const media_probe::PictureFacts& source) {
  return source.pixel_format && is_rgb_pixel_format(*source.pixel_format);
}

std::string lut_input_rgb_filter(std::string_view input_matrix) {
  // Planar 16-bit RGB: the scaler's exact path both ways, and lut3d's quickest.
  return fmt::format("scale=in_color_matrix={},format=gbrp16le", input_matrix);
}

std::string bt709_output_filter(std::string_view pixel_format) {
  // The full-range input matches the RGB that lut_input_rgb_filter produces; the output is BT.709
  // limited in the requested layout.
  return fmt::format("scale=in_range=full:out_color_matrix=bt709:out_range=tv,format={}", pixel_format);
}

std::string yuv_to_bt709_filter(std::string_view input_matrix, std::string_view pixel_format) {
  return fmt::format("{},{}", lut_input_rgb_filter(input_matrix), bt709_output_filter(pixel_format));
}

std::string rgb_to_bt709_filter(std::string_view pixel_format) {
  return fmt::format("scale=in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,format={}", pixel_format);
}

std::string lut_export_video_filter(std::string_view quoted_lut_path, bool hardware,
                                    uint8_t sharpen_amount, std::string_view resolution_preset,
                                    bool main42210, std::optional<media_probe::MediaDimensions> source_size,
                                    std::string_view input_matrix) {
  bool web = resolution_preset == "web";
  // pixel_format is chosen by precedence: web always gives 8-bit 4:2:0, software or main42210
  // hardware gives 10-bit 4:2:2, and other hardware gives p010le.
  bool keeps_422 = main42210 || !hardware;
  std::string pixel_format = web ? "yuv420p" : keeps_422 ? "yuv422p10le" : "p010le";
  std::vector<std::string> pieces;
  // Order: to RGB, apply the LUT, sharpen, back to BT.709 limited YUV, tag, size the frame, then
  // pin the format so the encoder gets pixel_format.
  pieces.push_back(lut_input_rgb_filter(input_matrix));
  pieces.push_back(fmt::format("lut3d=file={}:interp=tetrahedral", quoted_lut_path));
  if (sharpen_amount > 0) pieces.push_back(sharpen_filter(sharpen_amount));
  pieces.push_back(bt709_output_filter(pixel_format));
  pieces.push_back(frame_tags_filter(kBt709Limited));
  // The crop must match the layout actually encoded, so only 10-bit 4:2:2 is treated as halving
  // the width alone.
  ChromaSubsampling chroma = !web && keeps_422 ? kChroma422 : kChroma420;
  if (auto frame_size = frame_size_filter_chain(resolution_preset, source_size, chroma);
      frame_size && !frame_size->empty()) {
    pieces.push_back(std::move(*frame_size));
  }
  pieces.push_back("format=" + pixel_format);
  return join(pieces, ",");
}

std::optional<std::string> resolution_video_filter_chain(std::string_view resolution_preset) {
  // Each preset fits inside its box, keeping aspect ratio and even sides; web also resamples to 30
  // fps.
  if (resolution_preset == "web") return fmt::format("{},fps={}", scale_filter(1920, 1080), kWebFramesPerSecond);
  if (resolution_preset == "fhd_1080") return scale_filter(1920, 1080);
  if (resolution_preset == "uhd_4k") return scale_filter(3840, 2160);
  if (resolution_preset == "hd_720") return scale_filter(1280, 720);
  return std::nullopt;
}

std::optional<media_probe::FrameRate> resolution_frame_rate(std::string_view resolution_preset) {
  if (resolution_preset == "web") return media_probe::FrameRate{kWebFramesPerSecond, 1};
  return std::nullopt;
}

std::optional<std::string> odd_size_crop_filter(const media_probe::MediaDimensions& size,
                                                ChromaSubsampling chroma) {
  // With 4:2:0, a 1919x1081 frame gives "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0"; a layout halving
  // only the width crops only the width, and even sides give nothing.
  bool crop_width = chroma.width && size.width % 2 != 0;
  bool crop_height = chroma.height && size.height % 2 != 0;
  if (!crop_width && !crop_height) return std::nullopt;
  // From the top-left corner: the picture keeps its place and loses only the last column or row.
  return fmt::format("crop={}:{}:0:0", crop_width ? "trunc(iw/2)*2" : "iw", crop_height ? "trunc(ih/2)*2" : "ih");
}

std::optional<std::string> frame_size_filter_chain(std::string_view resolution_preset,
                                                   std::optional<media_probe::MediaDimensions> source_size,
                                                   ChromaSubsampling chroma) {
  // A resolution preset takes precedence, and no crop is added then; its scale already forces even
  // sides.
  if (auto resolution = resolution_video_filter_chain(resolution_preset)) return resolution;
  if (!source_size) return std::nullopt;
  return odd_size_crop_filter(*source_size, chroma);
}

bool output_read_as_hd(std::string_view resolution_preset, const media_probe::MediaDimensions& source_size,
                       ChromaSubsampling chroma) {
  // Any scaling preset counts as HD, since every preset box is at least 1280 wide.
  if (resolution_video_filter_chain(resolution_preset)) return true;
  // The crop drops the last column or row of an odd side that the layout halves.
  return players_read_as_hd({.width = chroma.width ? source_size.width / 2 * 2 : source_size.width,
                             .height = chroma.height ? source_size.height / 2 * 2 : source_size.height});
}

ArgList lut_export_video_encode_args(const std::string& ffmpeg_path, std::string_view codec,
                                     std::string_view bitrate_preset, uint32_t kbps,
                                     bool main42210) {
  if (lut_export_prefers_hardware(ffmpeg_path, codec, bitrate_preset)) {
    return lut_export_hardware_encode_args(codec, kbps, main42210);
  }
  return lut_export_software_encode_args(codec, bitrate_preset, kbps);
}

ArgList lut_export_hardware_encode_args(std::string_view codec, uint32_t kbps, bool main42210) {
  ArgList args;
  if (is_h264_codec(codec)) {
    args = {"-c:v", "h264_videotoolbox", "-profile:v", "high", "-prio_speed", "0", "-realtime", "0"};
  } else {
    args = {"-c:v",       "hevc_videotoolbox", "-tag:v",    "hvc1",
            "-profile:v", main42210 ? "main42210" : "main10",
            "-prio_speed", "0", "-realtime", "0"};
    if (main42210) args.insert(args.end(), {"-pix_fmt", "yuv422p10le"});
  }
  ArgList rate = videotoolbox_bitrate_kbps_args(kbps);
  args.insert(args.end(), rate.begin(), rate.end());
  return args;
}

ArgList lut_export_software_encode_args(std::string_view codec, std::string_view bitrate_preset,
                                        uint32_t kbps) {
  bool h264 = is_h264_codec(codec);
  ArgList args;
  if (h264) {
    args = {"-c:v", "libx264", "-profile:v", "high422", "-pix_fmt", "yuv422p10le"};
  } else {
    args = {"-c:v", "libx265", "-tag:v", "hvc1", "-profile:v", "main422-10", "-pix_fmt",
            "yuv422p10le"};
  }
  args.insert(args.end(), {"-preset", software_encoder_preset(bitrate_preset), "-threads", "0"});

  if (bitrate_preset == "archivo") {
    args.insert(args.end(), {"-crf", "14"});
    if (!h264) append(args, transcode_presets::x265_params("aq-mode=3:psy-rd=2.0:ref=5:bframes=3"));
    return args;
  }
  // Integer division truncates: 25500 kbps gives 25M average and peak with a 50M buffer, the
  // buffer computed in 64 bits.
  uint32_t mbps = kbps / 1000;
  args.insert(args.end(), {"-b:v", fmt::format("{}M", mbps), "-maxrate", fmt::format("{}M", mbps),
                           "-bufsize", fmt::format("{}M", uint64_t{mbps} * 2)});
  if (!h264) {
    append(args, transcode_presets::x265_params(bitrate_preset == "minima" ? "aq-mode=2:ref=2:bframes=2"
                                                                           : "aq-mode=3:ref=3:bframes=3"));
  }
  return args;
}

ArgList videotoolbox_bitrate_kbps_args(uint32_t kbps) {
  // Peak is one and a half times the average and the buffer three times: 50000k gives maxrate
  // 75000k and bufsize 150000k.
  uint32_t tripled = saturating_triple(kbps);
  return {"-b:v",     fmt::format("{}k", kbps), "-maxrate", fmt::format("{}k", tripled / 2),
          "-bufsize", fmt::format("{}k", tripled)};
}

ArgList web_video_encode_args(const std::string& ffmpeg_path) {
  return web_video_encode_args_for(ffmpeg_supports_encoder(ffmpeg_path, "h264_videotoolbox"));
}

ArgList web_video_encode_args_for(bool videotoolbox) {
  if (videotoolbox) {
    // The hardware web encode runs at a constant 5 Mbps and favours speed; the software fallback
    // targets the same rate with a level-4.0 High profile.
    return {"-c:v", "h264_videotoolbox", "-profile:v", "high", "-prio_speed", "1", "-b:v", "5M",
            "-maxrate", "5M", "-bufsize", "10M", "-constant_bit_rate", "1"};
  }
  return {"-c:v", "libx264", "-preset", "fast", "-tune", "fastdecode", "-profile:v", "high",
          "-level", "4.0", "-pix_fmt", "yuv420p", "-b:v", "5M", "-maxrate", "5M", "-bufsize",
          "10M"};
}

ArgList web_audio_encode_args() { return {"-c:a", "aac", "-b:a", "128k", "-ar", "48000"}; }

ArgList lut_export_audio_args(std::string_view container) {
  // MOV gets 16-bit big-endian PCM, and every other container gets AAC at 320 kbps; both are at 48
  // kHz.
  if (transcode_presets::is_mov_container(container)) return {"-c:a", "pcm_s16be", "-ar", "48000"};
  return {"-c:a", "aac", "-b:a", "320k", "-ar", "48000"};
}

ArgList lut_export_color_output_tags(std::string_view codec) {
  ArgList args = color_metadata_output_args(kBt709Limited);
  if (!is_h264_codec(codec)) {
    // For HEVC, the bitstream filter also writes the BT.709 limited values into the stream's own
    // colour fields, on top of the container tags.
    args.insert(args.end(), {"-bsf:v",
                             "hevc_metadata=colour_primaries=1:transfer_characteristics=1:"
                             "matrix_coefficients=1:video_full_range_flag=0"});
  }
  return args;
}

ArgList color_metadata_output_args(const media_probe::StreamColorTags& tags) {
  ArgList args;
  if (tags.color_primaries) args.insert(args.end(), {"-color_primaries", *tags.color_primaries});
  if (tags.color_transfer) args.insert(args.end(), {"-color_trc", transfer_option_name(*tags.color_transfer)});
  if (tags.color_space) args.insert(args.end(), {"-colorspace", *tags.color_space});
  if (tags.color_range) {
    // Only "pc" and "full" count as full range; any other value, including an unknown one, is
    // written as "tv".
    bool full = *tags.color_range == "pc" || *tags.color_range == "full";
    args.insert(args.end(), {"-color_range", full ? "pc" : "tv"});
  }
  return args;
}

ArgList lut_export_stream_maps(std::span<const uint64_t> timecode_indices, bool has_audio) {
  ArgList args;
  // Timecode streams are mapped first, by absolute index, then the first video and first audio
  // streams, so the timecode streams take the lowest output indices.
  for (uint64_t index : timecode_indices) args.insert(args.end(), {"-map", fmt::format("0:{}", index)});
  args.insert(args.end(), {"-map", "0:v:0"});
  if (has_audio) args.insert(args.end(), {"-map", "0:a:0"});
  return args;
}

ArgList lut_export_extra_stream_copy_args(uint64_t count) {
  ArgList args;
  // The first count output streams are copied unchanged: a count of 2 gives "-c:0 copy -c:1 copy".
  for (uint64_t i = 0; i < count; ++i) args.insert(args.end(), {fmt::format("-c:{}", i), "copy"});
  return args;
}

ArgList lut_export_muxer_args(std::string_view container) {
  if (transcode_presets::is_mov_container(container)) {
    // Both containers write colr atoms and a timecode track; only MP4 gets faststart, which moves
    // the index to the front.
    return {"-f", "mov", "-movflags", "+write_colr", "-write_tmcd", "1"};
  }
  return {"-f", "mp4", "-movflags", "+faststart+write_colr", "-write_tmcd", "1"};
}

}  // namespace video_export
