#pragma once
// Short ffprobe queries about a source file. The ffprobe path has already passed the ffprobe
// allow-list; it is started unchanged. Every run: standard input empty, both outputs captured
// (standard error ignored), no time limit; the input path is always the last argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace media_probe {

// Colour entries of the first video stream; "unknown", "unspecified" or nothing read as absent.
struct StreamColorTags {
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_space;
  std::optional<std::string> color_range;
};

struct MediaDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Frames per second as ffprobe writes them ("30000/1001"), reduced, so equal rates compare equal.
struct FrameRate {
  uint32_t num = 0;
  uint32_t den = 1;
  bool operator==(const FrameRate&) const = default;
};

// {"width":…,"height":…}
nlohmann::ordered_json to_json(const MediaDimensions& dimensions);

// True when ffprobe lists at least one stream of the kind; false on any failure.
bool input_has_audio(const std::string& ffprobe, const std::string& input);
bool input_has_video(const std::string& ffprobe, const std::string& input);

// Seconds, finite and above 0: the container's duration, else the first video stream's.
// Errors: "ffprobe spawn failed: {}", "ffprobe stream spawn failed: {}", or the Spanish
// sentence for a duration that neither query gives.
[[nodiscard]] Result<double> probe_duration_sec(const std::string& ffprobe, const std::string& input);

// One entry of the first video stream, trimmed; absent on any failure and for "", "unknown"
// and "unspecified".
std::optional<std::string> probe_stream_string_field(const std::string& ffprobe, const std::string& input,
                                                     std::string_view field);
StreamColorTags probe_stream_color_tags(const std::string& ffprobe, const std::string& input);

// The shared single-number query: "-of default=noprint_wrappers=1:nokey=1", then `extra`,
// then the input. Absent on any failure or when the output is not one unsigned decimal.
std::optional<uint64_t> ffprobe_u64_field(const std::string& ffprobe, const std::string& input,
                                          const std::vector<std::string>& extra);
// "width" or "height" of the first video stream, low 32 bits; 0 reads as absent.
std::optional<uint32_t> probe_stream_u32_field(const std::string& ffprobe, const std::string& input,
                                               std::string_view field);
// Bits per second of the stream `selector` ("v:0" or "a:0").
std::optional<uint64_t> probe_stream_bitrate_bps(const std::string& ffprobe, const std::string& input,
                                                 std::string_view selector);

// Width then height of the first video stream; each missing one fails with its sentence. The
// sides are those shown: a clip turned by a quarter (shown_sideways) answers them swapped.
[[nodiscard]] Result<MediaDimensions> probe_source_video_dimensions(const std::string& ffprobe,
                                                                    const std::string& input);

// What the video exports keep of the source's picture, read in one ffprobe run.
struct PictureFacts {
  // Of the first video stream, as shown: ffmpeg turns a clip that is shown turned before any
  // filter, so the filters get a picture of this size.
  std::optional<MediaDimensions> size;
  // The timecode the input starts at, as ffmpeg reads and writes it ("01:00:00;00": a ";" or
  // "." before the frames marks drop-frame): the container's, else the first video stream's, the
  // order in which ffmpeg's MOV and MP4 muxers take them. The tag's key is read in any letter
  // case: Matroska stores it as "TIMECODE".
  std::optional<std::string> timecode;
  // The rate the timecode counts its frames at: that of its timecode track (a camera may count
  // 25 a second beside 50p pictures), else the picture's.
  std::optional<FrameRate> timecode_rate;
  // Of the first video stream as stored, before a display matrix turns it: the size by which
  // players choose the matrix of a picture that names none.
  std::optional<MediaDimensions> stored_size;
  // ffmpeg's name of its pixel format ("yuv420p", "rgb24").
  std::optional<std::string> pixel_format;
  // Its colour tags, each absent as in StreamColorTags: the matrix ("bt709", "smpte170m"), the
  // primaries, the transfer and the range ("tv", "pc").
  std::optional<std::string> color_space;
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_range;
};
// Each part absent when the input does not tell it or the run fails.
PictureFacts probe_picture_facts(const std::string& ffprobe, const std::string& input);

// Whole megabits per second of the video: the stream's own bitrate, else the container's minus
// the audio's, else size × 8 ÷ duration minus the audio's.
[[nodiscard]] Result<uint32_t> probe_source_video_bitrate_mbps(const std::string& ffprobe,
                                                               const std::string& input);

// The parse rules of the queries, exposed for their tests.
// A stream of ffprobe's JSON whose picture is shown turned by 90° or 270°: phones store it lying
// down with a display matrix that says so (older ffprobe versions also give a "rotate" tag,
// read when there is no matrix). ffmpeg turns such a picture before its filters.
bool shown_sideways(const nlohmann::json& video_stream);
// "N/D" with both parts whole numbers above 0, reduced; none for "0/0" and anything else.
std::optional<FrameRate> parse_frame_rate(std::string_view text);
// A decimal float (optional sign, digits, point, exponent) that is finite and above 0.
std::optional<double> parse_positive_seconds(std::string_view text);
// An optional "+" and ASCII digits only, at most 2^64 − 1.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);
// Ceiling of bps ÷ 1,000,000, at least 1, at most 2^32 − 1.
uint32_t bits_to_whole_mbps(uint64_t bits_per_second);
// size × 8 ÷ seconds, truncated toward zero and saturated to the unsigned 64-bit range.
uint64_t bits_per_second_from_size(uint64_t size_bytes, double seconds);

}  // namespace media_probe
