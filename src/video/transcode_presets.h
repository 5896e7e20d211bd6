#pragma once
// The pieces every ffmpeg export command line is built from: the common head, the software
// H.264/HEVC encoder arguments of the plain transcode, the container arguments, the bitrate
// presets, and the quoting of file paths inside filter arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace transcode_presets {

// One ffmpeg argument per element, in command-line order.
using ArgList = std::vector<std::string>;

// "-hide_banner" "-loglevel" "error" "-y" "-i" input (a relative input beginning with "-" gets
// "./" in front, so ffmpeg cannot take it for standard input).
ArgList ffmpeg_base_args(std::string_view input_path);

// True for "avc", "h264", "x264" and "libx264" in any letter case; every other codec means HEVC.
bool is_h264_codec(std::string_view codec);

// libx264 with the encoder preset, or libx265 tagged "hvc1" with x265_params("").
ArgList video_codec_args(std::string_view codec, std::string_view encoder_preset);

// "-x265-params" with `params` and "log-level=error" joined by ":" (only the latter when `params`
// is empty). x265 writes its banner and statistics to standard error whatever ffmpeg's log level
// says; without this they crowd the lines that say why an encode failed.
ArgList x265_params(std::string_view params);

// The codec at "medium" with average and peak rate `mbps` and a buffer of twice that.
ArgList bitrate_pair(std::string_view codec, uint32_t mbps);

// "archivo": constant quality (CRF 16 for H.264, 18 for HEVC) at "slow"; "minima": 8 Mbps
// whatever `mbps` says; every other preset: bitrate_pair(codec, mbps).
ArgList video_encode_args(std::string_view codec, std::string_view bitrate_preset, uint32_t mbps);

// "mov" in any letter case; every other container means MP4.
bool is_mov_container(std::string_view container);

// "mov" (any case): "-f" "mov"; everything else: MP4 with the index at the front.
ArgList muxer_args(std::string_view container);

// For H.264 into MOV: "-f_strict" "unofficial", an output option; nothing otherwise. At its
// normal strictness ffmpeg's MOV muxer gives 10-bit H.264 at 1280x720, 1920x1080, 3840x2160
// (4:2:2) and 960x720, 1440x1080 (4:2:0) an AVC-Intra sample entry ("ai12", "aivx", …) that no
// decoder reads back; the relaxed strictness keeps the encoder's "avc1".
ArgList h264_mov_tag_args(std::string_view container, std::string_view codec);

// "-timecode" and the source's timecode, which the MOV and MP4 muxers write as a timecode track
// of their own, linked to the picture and drop-frame kept; nothing without a timecode. The
// source's track is not copied instead: ffmpeg 5.1 writes a copy as non-drop-frame, linked to
// nothing, and an intermediate the encode reads may hold none.
ArgList timecode_args(const std::optional<std::string>& timecode);

// The fixed rate of a bitrate preset in Mbps; unknown presets take 50.
uint32_t static_bitrate_mbps_for_preset(std::string_view bitrate_preset);

// The rate an export encodes at: "original" asks ffprobe for the source's video bitrate (its
// error text is the answer), every other preset takes its fixed value without running anything.
[[nodiscard]] Result<uint32_t> resolve_export_bitrate_mbps(const std::string& ffprobe_path,
                                                           const std::string& input_path,
                                                           std::string_view bitrate_preset);
// The same in kbps: "cincuenta" and "droplet" are 50,000; "original" is at least 1,000 and
// saturates instead of overflowing.
[[nodiscard]] Result<uint32_t> resolve_export_bitrate_kbps(const std::string& ffprobe_path,
                                                           const std::string& input_path,
                                                           std::string_view bitrate_preset);

// A path quoted so that ffmpeg's filter graph and filter option parsers both read it back
// unchanged, ready to stand as an option value ("lut3d=file=" + escaped + ":interp=…").
std::string escape_ffmpeg_filter_path(std::string_view path);

}  // namespace transcode_presets
