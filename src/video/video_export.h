#pragma once
// ffmpeg arguments of the LUT export and of the web preset that the LUT export and the video
// transcode share, and the two probes that ask the chosen ffmpeg what it can encode.
// The builders are pure and return new argument lists (one ffmpeg argument per element).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/media_probe.h"

namespace video_export {

using ArgList = std::vector<std::string>;

// Lower-cased "avc", "h264", "x264" or "libx264"; every other codec means HEVC.
bool is_h264_codec(std::string_view codec);

// Runs `ffmpeg -hide_banner -encoders`; false when it cannot start or fails.
bool ffmpeg_supports_encoder(const std::string& ffmpeg_path, std::string_view encoder_name);
// Runs `ffmpeg -hide_banner -h encoder=hevc_videotoolbox`; its exit status is not looked at.
bool hevc_videotoolbox_supports_main42210(const std::string& ffmpeg_path);
// False for "archivo" without running ffmpeg; otherwise whether the VideoToolbox encoder of the
// codec's family is there.
bool lut_export_prefers_hardware(const std::string& ffmpeg_path, std::string_view codec,
                                 std::string_view bitrate_preset);

// Players' size rule: a picture 1280 wide or more, or taller than 576, is HD. One that names no
// matrix they read as BT.709 if it is HD, else as BT.601; browsers do so also with one that names
// its matrix without primaries and transfer.
bool players_read_as_hd(const media_probe::MediaDimensions& size);
// The matrix players read a picture with whose matrix is not tagged, by that rule on the picture
// as stored: "bt709" or "smpte170m", names that the scaler and the encoders share.
std::string_view untagged_matrix(const media_probe::MediaDimensions& stored_size);
// The primaries and transfer that go with a matrix tag (ffprobe's names, which the encoders and
// setparams take too): BT.709's for "bt709"; SMPTE 170M's for BT.601's ("smpte170m", and
// "bt470bg" as the JPEG decoder names it), for 625 lines as for 525. Browsers take every untagged
// SD picture for SMPTE 170M whatever its lines and show SMPTE 170M colours as they are, but
// convert BT.470 B/G primaries (saturated green gains 28 levels of blue): a PAL picture tagged so
// would move away from what they showed of its untagged source. None for the other matrices,
// whose transfer cannot be told from them.
struct PrimariesAndTransfer {
  std::string_view primaries;
  std::string_view transfer;
};
std::optional<PrimariesAndTransfer> primaries_and_transfer_of(std::string_view matrix);
// Colour tags of BT.709 values in limited range: primaries, transfer and matrix BT.709.
inline const media_probe::StreamColorTags kBt709Limited{
    .color_primaries = "bt709", .color_transfer = "bt709", .color_space = "bt709", .color_range = "tv"};
// "setparams=…" giving the pictures themselves the tags present ("tv" or "pc" for the range):
// some encoders (this ffmpeg's ProRes) write the pictures' tags and ignore the output options.
std::string frame_tags_filter(const media_probe::StreamColorTags& tags);
// The matrix the source's values are in, as the scaler names it: BT.709 for RGB (which has none,
// and reaches the scaler as RGB or, behind VidStab, in BT.709); that of its tag where the scaler
// knows it; for no tag, the one players read the picture with; "auto" (ffmpeg then goes by the
// picture's own tag, BT.601 for none) for a tag the scaler has no matrix for, or no tag and no size.
std::string_view source_matrix(const media_probe::PictureFacts& source);
// An RGB pixel format, a palette of RGB colours included, as opposed to YUV and grey ones.
bool is_rgb_pixel_format(std::string_view pixel_format);
// A source whose pictures ffprobe names in such a format.
bool is_rgb_source(const media_probe::PictureFacts& source);

// The "-vf" chain of the LUT export; `quoted_lut_path` is already escaped for a filter. With the
// source's size, a preset that scales nothing crops what the output's chroma layout cannot hold.
// Every colour conversion is written out: the source's pictures into 16-bit RGB by the source's
// matrix (`input_matrix`, from source_matrix), the LUT (and the sharpening) in RGB, one step into
// BT.709 limited-range YUV of the output's layout, and the preset's scaling in that YUV.
std::string lut_export_video_filter(std::string_view quoted_lut_path, bool hardware,
                                    uint8_t sharpen_amount, std::string_view resolution_preset,
                                    bool main42210,
                                    std::optional<media_probe::MediaDimensions> source_size = std::nullopt,
                                    std::string_view input_matrix = "auto");
// The step into the RGB that the LUT reads: "scale=in_color_matrix=bt709,format=gbrp16le" for a
// source in BT.709. The range is not written: each picture carries its own, which ffmpeg keeps
// true through whatever converted it before (the VidStab filters take 8-bit pictures, which a
// full-range 10-bit source reaches as limited range).
std::string lut_input_rgb_filter(std::string_view input_matrix);
// The one step out of the LUT's RGB: BT.709 matrix, limited range, into `pixel_format`.
std::string bt709_output_filter(std::string_view pixel_format);
// Pictures in the matrix `input_matrix` (as the scaler names it) into BT.709 limited-range YUV
// of `pixel_format`, through 16-bit RGB as the LUT export goes: the scaler's direct YUV-to-YUV
// step misses by up to 4 levels.
std::string yuv_to_bt709_filter(std::string_view input_matrix, std::string_view pixel_format);
// An RGB source's pictures into BT.709 limited-range YUV of `pixel_format`. It reads the
// pictures' range and, for YUV, names their matrix BT.709, so that pictures which an earlier step
// already put into BT.709 limited range (the VidStab filters take no RGB) pass with their values.
std::string rgb_to_bt709_filter(std::string_view pixel_format);
// The piece "cas=0.040" for a sharpen amount above 0 (amounts above 100 count as 100).
std::string sharpen_filter(uint8_t sharpen_amount);
// Scaling (and for "web" the frame rate) of a resolution preset; none for "original" and
// every preset it does not know.
std::optional<std::string> resolution_video_filter_chain(std::string_view resolution_preset);
// The frame rate a resolution preset encodes at (30 for "web"); none where the output keeps the
// source's.
std::optional<media_probe::FrameRate> resolution_frame_rate(std::string_view resolution_preset);

// Which sides an output pixel format halves for its colour planes: 4:2:2 the width, 4:2:0 both.
struct ChromaSubsampling {
  bool width = false;
  bool height = false;
};
inline constexpr ChromaSubsampling kChroma422{.width = true, .height = false};
inline constexpr ChromaSubsampling kChroma420{.width = true, .height = true};

// A crop that drops the last column when the width is odd and the layout halves it, and the last
// row likewise: encoders refuse such sizes. None when the size suits the layout. It measures the
// picture it gets ("iw", "ih"), so a picture already made even passes unchanged.
std::optional<std::string> odd_size_crop_filter(const media_probe::MediaDimensions& size,
                                                ChromaSubsampling chroma);
// The resolution preset's scaling, whose sizes are even; where the preset scales nothing, the
// crop above for the source's size (none when that size is unknown).
std::optional<std::string> frame_size_filter_chain(std::string_view resolution_preset,
                                                   std::optional<media_probe::MediaDimensions> source_size,
                                                   ChromaSubsampling chroma);
// Whether players take the output for HD by its size (players_read_as_hd): a preset's scaling
// fills a box of 1280×720 or more on one side, so always; otherwise the source's picture as
// shown, less what the odd-size crop takes.
bool output_read_as_hd(std::string_view resolution_preset, const media_probe::MediaDimensions& source_size,
                       ChromaSubsampling chroma);

// Probes for the hardware encoder and picks the hardware or the software form below.
ArgList lut_export_video_encode_args(const std::string& ffmpeg_path, std::string_view codec,
                                     std::string_view bitrate_preset, uint32_t kbps,
                                     bool main42210);
ArgList lut_export_hardware_encode_args(std::string_view codec, uint32_t kbps, bool main42210);
ArgList lut_export_software_encode_args(std::string_view codec, std::string_view bitrate_preset,
                                        uint32_t kbps);
// Average k, peak 1.5 k and buffer 3 k, in kbps; 3 k saturates at the 32-bit maximum.
ArgList videotoolbox_bitrate_kbps_args(uint32_t kbps);

// H.264 at 5 Mbps: VideoToolbox when the ffmpeg has it, else libx264.
ArgList web_video_encode_args(const std::string& ffmpeg_path);
ArgList web_video_encode_args_for(bool videotoolbox);
ArgList web_audio_encode_args();
// MOV keeps the uncompressed 16-bit PCM at 48 kHz; MP4 cannot hold it, so there AAC at 320 kbps.
ArgList lut_export_audio_args(std::string_view container);

// BT.709 limited-range tags, also written into the HEVC bitstream for a codec outside H.264.
ArgList lut_export_color_output_tags(std::string_view codec);
// The source's own colour tags, each only when present; ffprobe's names of the BT.470 transfers
// ("bt470m", "bt470bg") become those the option takes ("gamma22", "gamma28").
ArgList color_metadata_output_args(const media_probe::StreamColorTags& tags);

// Timecode tracks first (output streams 0..n-1), then the video, then the audio.
ArgList lut_export_stream_maps(std::span<const uint64_t> timecode_indices, bool has_audio);
ArgList lut_export_extra_stream_copy_args(uint64_t count);
// Both forms write the colour atom and a timecode track.
ArgList lut_export_muxer_args(std::string_view container);

}  // namespace video_export
