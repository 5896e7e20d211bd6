#pragma once
// Finding the timecode tracks of a source, so that an export can carry them over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timecode_streams {

// The four keys of one entry of ffprobe's "streams" list; a missing or null key is absent.
struct ProbeStream {
  std::optional<uint64_t> index;
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::string> codec_tag_string;
};

// Indices of the input's timecode streams in ascending order, equal ones all kept. Never fails:
// a tool that cannot start or exits non-zero, or output that cannot be read, gives no indices.
// The ffprobe path has already passed the ffprobe allow-list.
std::vector<uint64_t> input_timecode_stream_indices(const std::string& ffprobe, const std::string& input);

// Reads ffprobe's "-show_streams -of json" output strictly for the four keys: a wrong type, a
// repeated key, or anything but one JSON object (white space around it aside) makes it
// unreadable. Every other key is skipped whatever it holds. Nothing when unreadable or when
// "streams" is missing or null.
std::optional<std::vector<ProbeStream>> read_probe_streams(std::string_view json);

// Not video or audio, and tagged "tmcd" or named "tmcd" or "…timecode…" (letter case ignored).
bool is_timecode_stream(const ProbeStream& stream);

}  // namespace timecode_streams
