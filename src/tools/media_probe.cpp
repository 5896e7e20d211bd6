/*
 * Asks ffprobe about a media file, one subprocess per query, and reduces its text or JSON output
 * to sizes, durations, bit rates, colour tags, timecode and frame rates. run_ffprobe puts the
 * input last. successful_text turns a run that exited with 0 into trimmed text, collapsed by
 * one_value, and the parse_* helpers then validate the numbers. Most queries report nothing on
 * failure, while duration, dimensions and bit rate return error texts for the user. Duration and
 * bit rate try several sources in turn and take the first usable one.
 */
#include "tools/media_probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "core/text.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace media_probe {
namespace {

using ArgList = std::vector<std::string>;

// Prints the bare values, one per line, with no section wrapper and no key, so the output is just
// the value.
const std::string kBareValues = "default=noprint_wrappers=1:nokey=1";

// Starts ffprobe with `args` and the input last; the error is the system's text.
Result<process::RunOutcome> run_ffprobe(const std::string& ffprobe, ArgList args, const std::string& input) {
  // The input goes last, in the form media_path_argument gives it.
  args.push_back(media_program::media_path_argument(input));
  return process::run_captured({ffprobe, std::move(args)});
}

// A transport stream (.mts, .m2ts, .ts) prints a stream's entry twice, under its program and
// under the stream itself: the same value on every line is that one value. Lines that differ
// stay as they are, and no rule reads them.
std::string_view one_value(std::string_view text) {
  // Text of one line comes back untouched. "29.97\n29.97" gives "29.97"; "a\nb" stays whole.
  size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return text;
  std::string_view first = core::trim_white_space(text.substr(0, first_end));
  for (size_t start = first_end + 1; start < text.size();) {
    // The last line has no newline: find gives npos and min clamps it to the text's end.
    size_t end = std::min(text.find('\n', start), text.size());
    if (core::trim_white_space(text.substr(start, end - start)) != first) return text;
    start = end + 1;
  }
  return first;
}

// Standard output, decoded and trimmed, of a run that started and exited with 0.
std::optional<std::string> successful_text(const Result<process::RunOutcome>& run) {
  if (!run || run->code != 0) return std::nullopt;
  // Trimming comes before one_value, so a trailing newline cannot leave an empty last line that
  // differs from the first.
  return std::string(one_value(core::trim_white_space(core::valid_utf8(run->out))));
}

bool has_stream(const std::string& ffprobe, const std::string& input, const char* kind) {
  auto run = run_ffprobe(
      ffprobe, {"-v", "error", "-select_streams", kind, "-show_entries", "stream=index", "-of", "csv=p=0"}, input);
  // The csv writer prints an index for each matching stream, so any output at all means at least
  // one stream of that kind.
  return run && run->code == 0 && !run->out.empty();
}

// One duration query: the spawn error, or the seconds when the output holds usable ones.
Result<std::optional<double>> duration_query(const std::string& ffprobe, const std::string& input, ArgList args) {
  auto run = run_ffprobe(ffprobe, std::move(args), input);
  if (!run) return fail(run.error());
  auto text = successful_text(run);
  // A run that failed or exited non-zero, or text that is not positive seconds, gives an empty
  // value so the caller can try its next query; only a failed spawn is an error.
  if (!text) return std::optional<double>();
  return parse_positive_seconds(*text);
}

// The "timecode" tag of one section of ffprobe's JSON, its key in any letter case, as ffmpeg's
// muxers look it up; none when missing, not text or empty.
std::optional<std::string> timecode_tag(const nlohmann::json& section) {
  // `video` may be a null JSON value when no video stream was found; it then has no tags and gives
  // none.
  const nlohmann::json* tags = section.is_object() && section.contains("tags") ? &section.at("tags") : nullptr;
  if (!tags || !tags->is_object()) return std::nullopt;
  for (const auto& [key, timecode] : tags->items()) {
    if (core::ascii_lowercase(key) != "timecode") continue;
    // The first key matching in any letter case that holds non-empty text wins; a matching key
    // with empty or non-text data is passed over.
    if (timecode.is_string() && !timecode.get_ref<const std::string&>().empty()) return timecode.get<std::string>();
  }
  return std::nullopt;
}

// An entry's text, or none for the words ffprobe prints where the stream tells nothing.
std::optional<std::string> entry_value(std::string_view text) {
  // These words are ffprobe's for a property the stream does not state.
  if (text.empty() || text == "unknown" || text == "unspecified") return std::nullopt;
  return std::string(text);
}

// The text of an entry of a JSON object; empty when missing or not text.
std::string_view text_entry(const nlohmann::json& object, const char* key) {
  auto entry = object.find(key);
  if (entry == object.end() || !entry->is_string()) return {};
  return entry->get_ref<const std::string&>();
}

// The turn of the picture in whole degrees, from the first side data entry that tells one.
std::optional<long> display_matrix_rotation(const nlohmann::json& stream) {
  auto list = stream.find("side_data_list");
  if (list == stream.end() || !list->is_array()) return std::nullopt;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    auto rotation = entry.find("rotation");
    // Rounded to the nearest whole degree, so -90.0 gives -90; entries that are not objects or
    // lack a numeric rotation are skipped.
    if (rotation != entry.end() && rotation->is_number()) return std::lround(rotation->get<double>());
  }
  return std::nullopt;
}

std::optional<long> rotate_tag(const nlohmann::json& stream) {
  auto tags = stream.find("tags");
  if (tags == stream.end()) return std::nullopt;
  std::string_view text = text_entry(*tags, "rotate");
  if (text.empty()) return std::nullopt;
  long degrees = 0;
  // The whole text must be an integer: "90" gives 90, while "90.5" or " 90" give none.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), degrees);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return degrees;
}

std::optional<FrameRate> frame_rate_entry(const nlohmann::json& stream, const char* key) {
  return parse_frame_rate(text_entry(stream, key));
}

// The picture's rate: the average, else (a stream that does not tell it) the base rate.
std::optional<FrameRate> picture_rate(const nlohmann::json& video) {
  if (auto average = frame_rate_entry(video, "avg_frame_rate")) return average;
  return frame_rate_entry(video, "r_frame_rate");
}

// The rate of the timecode track that holds `timecode`, else the picture's.
std::optional<FrameRate> timecode_rate(const nlohmann::json& streams, const nlohmann::json& video,
                                       const std::string& timecode) {
  for (const nlohmann::json& stream : streams) {
    // The track must be a "tmcd" stream carrying the same timecode text; one without a usable
    // average rate is passed over.
    if (text_entry(stream, "codec_tag_string") == "tmcd" && timecode_tag(stream) == timecode) {
      if (auto rate = frame_rate_entry(stream, "avg_frame_rate")) return rate;
    }
  }
  return picture_rate(video);
}

// One query for the display matrix and the tag of the first video stream; false on any failure.
bool first_video_shown_sideways(const std::string& ffprobe, const std::string& input) {
  auto run = run_ffprobe(ffprobe,
                         {"-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream_tags=rotate:stream_side_data=rotation", "-of", "json"},
                         input);
  if (!run || run->code != 0) return false;
  // Without exceptions, bad JSON yields a discarded value, which is not an object, so the check
  // below returns false.
  auto probe = nlohmann::json::parse(core::valid_utf8(run->out), nullptr, /*allow_exceptions=*/false);
  if (!probe.is_object() || !probe.contains("streams") || !probe.at("streams").is_array() ||
      probe.at("streams").empty())
    return false;
  return shown_sideways(probe.at("streams").front());
}

std::optional<uint32_t> positive_u32(const nlohmann::json& stream, const char* key) {
  // Only unsigned JSON integers count, so a negative or fractional width is refused.
  if (!stream.contains(key) || !stream.at(key).is_number_unsigned()) return std::nullopt;
  uint64_t value = stream.at(key).get<uint64_t>();
  // Zero and anything above 2^32 - 1 are refused.
  if (value == 0 || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

nlohmann::ordered_json to_json(const MediaDimensions& dimensions) {
  return {{"width", dimensions.width}, {"height", dimensions.height}};
}

bool input_has_audio(const std::string& ffprobe, const std::string& input) {
  return has_stream(ffprobe, input, "a");
}

bool input_has_video(const std::string& ffprobe, const std::string& input) {
  return has_stream(ffprobe, input, "v");
}

Result<double> probe_duration_sec(const std::string& ffprobe, const std::string& input) {
  auto container = duration_query(ffprobe, input,
                                  {"-v", "error", "-show_entries", "format=duration", "-of", kBareValues});
  // Separate texts tell apart which of the two queries could not start.
  if (!container) return fail("ffprobe spawn failed: " + container.error());
  // The container's duration comes first; the first video stream's is read only when the container
  // gives none.
  if (*container) return **container;
  auto stream = duration_query(
      ffprobe, input,
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", kBareValues});
  if (!stream) return fail("ffprobe stream spawn failed: " + stream.error());
  if (*stream) return **stream;
  return fail(
      "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.");
}

std::optional<std::string> probe_stream_string_field(const std::string& ffprobe, const std::string& input,
                                                     std::string_view field) {
  auto text = successful_text(run_ffprobe(
      ffprobe,
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + std::string(field), "-of", kBareValues},
      input));
  if (!text) return std::nullopt;
  // "unknown", "unspecified" and empty text become none.
  return entry_value(*text);
}

StreamColorTags probe_stream_color_tags(const std::string& ffprobe, const std::string& input) {
  StreamColorTags tags;
  tags.color_primaries = probe_stream_string_field(ffprobe, input, "color_primaries");
  tags.color_transfer = probe_stream_string_field(ffprobe, input, "color_transfer");
  tags.color_space = probe_stream_string_field(ffprobe, input, "color_space");
  tags.color_range = probe_stream_string_field(ffprobe, input, "color_range");
  return tags;
}

std::optional<uint64_t> ffprobe_u64_field(const std::string& ffprobe, const std::string& input,
                                          const std::vector<std::string>& extra) {
  ArgList args = {"-v", "error", "-of", kBareValues};
  args.insert(args.end(), extra.begin(), extra.end());
  auto text = successful_text(run_ffprobe(ffprobe, std::move(args), input));
  if (!text) return std::nullopt;
  return parse_unsigned_decimal(*text);
}

std::optional<uint32_t> probe_stream_u32_field(const std::string& ffprobe, const std::string& input,
                                               std::string_view field) {
  auto value = ffprobe_u64_field(ffprobe, input,
                                 {"-select_streams", "v:0", "-show_entries", "stream=" + std::string(field)});
  if (!value) return std::nullopt;
  auto narrowed = static_cast<uint32_t>(*value);  // the low 32 bits
  if (narrowed == 0) return std::nullopt;
  return narrowed;
}

std::optional<uint64_t> probe_stream_bitrate_bps(const std::string& ffprobe, const std::string& input,
                                                 std::string_view selector) {
  return ffprobe_u64_field(ffprobe, input,
                           {"-select_streams", std::string(selector), "-show_entries", "stream=bit_rate"});
}

Result<MediaDimensions> probe_source_video_dimensions(const std::string& ffprobe, const std::string& input) {
  auto width = probe_stream_u32_field(ffprobe, input, "width");
  if (!width) return fail("No se pudo detectar el ancho del vídeo de entrada.");
  auto height = probe_stream_u32_field(ffprobe, input, "height");
  if (!height) return fail("No se pudo detectar el alto del vídeo de entrada.");
  // A separate query reads the rotation; if it fails, the sides stay as stored.
  if (first_video_shown_sideways(ffprobe, input)) return MediaDimensions{*height, *width};
  return MediaDimensions{*width, *height};
}

PictureFacts probe_picture_facts(const std::string& ffprobe, const std::string& input) {
  // Every stream: the timecode track tells the rate its timecode counts at.
  auto run = run_ffprobe(ffprobe,
                         {"-v", "error", "-show_entries",
                          "stream=codec_type,codec_tag_string,width,height,avg_frame_rate,r_frame_rate,pix_fmt,"
                          "color_space,color_primaries,color_transfer,color_range:"
                          "stream_tags=timecode,rotate:stream_side_data=rotation:format_tags=timecode",
                          "-of", "json"},
                         input);
  // Any failure here gives PictureFacts with every field left at its default.
  if (!run || run->code != 0) return {};
  auto probe = nlohmann::json::parse(core::valid_utf8(run->out), nullptr, /*allow_exceptions=*/false);
  if (!probe.is_object()) return {};
  PictureFacts facts;
  // A missing "streams" key gives an empty array, and a non-array value is replaced by one, so the
  // loops below always see an array.
  nlohmann::json streams = probe.value("streams", nlohmann::json::array());
  if (!streams.is_array()) streams = nlohmann::json::array();
  nlohmann::json video;
  for (const nlohmann::json& stream : streams) {
    // Only the first stream whose type is video is used.
    if (text_entry(stream, "codec_type") == "video") {
      video = stream;
      break;
    }
  }
  if (video.is_object()) {
    auto width = positive_u32(video, "width");
    auto height = positive_u32(video, "height");
    if (width && height) {
      facts.stored_size = MediaDimensions{*width, *height};
      // stored_size keeps the sides as coded; size swaps them when the picture is shown turned a
      // quarter.
      facts.size = shown_sideways(video) ? MediaDimensions{*height, *width} : facts.stored_size;
    }
    facts.pixel_format = entry_value(text_entry(video, "pix_fmt"));
    facts.color_space = entry_value(text_entry(video, "color_space"));
    facts.color_primaries = entry_value(text_entry(video, "color_primaries"));
    facts.color_transfer = entry_value(text_entry(video, "color_transfer"));
    facts.color_range = entry_value(text_entry(video, "color_range"));
  }
  // The container's timecode tag is preferred to the video stream's.
  facts.timecode = timecode_tag(probe.value("format", nlohmann::json()));
  if (!facts.timecode) facts.timecode = timecode_tag(video);
  if (facts.timecode) facts.timecode_rate = timecode_rate(streams, video, *facts.timecode);
  return facts;
}

Result<uint32_t> probe_source_video_bitrate_mbps(const std::string& ffprobe, const std::string& input) {
  // Sources are tried in order: the video stream's bit rate, then the container's minus the
  // audio's, then the file size over the duration, minus the audio.
  if (auto video = probe_stream_bitrate_bps(ffprobe, input, "v:0")) return bits_to_whole_mbps(*video);

  uint64_t audio = probe_stream_bitrate_bps(ffprobe, input, "a:0").value_or(0);
  auto container = ffprobe_u64_field(ffprobe, input, {"-show_entries", "format=bit_rate"});
  // The container rate must exceed the audio rate, so the subtraction stays positive. For example,
  // 52,000,000 minus 320,000 gives 51,680,000, reported as 52 Mbps.
  if (container && *container > audio) return bits_to_whole_mbps(*container - audio);

  auto duration = probe_duration_sec(ffprobe, input);
  // A duration failure, including a failed spawn, ends the search with its own text.
  if (!duration) return fail(duration.error());
  if (auto size = ffprobe_u64_field(ffprobe, input, {"-show_entries", "format=size"})) {
    uint64_t total = bits_per_second_from_size(*size, *duration);
    if (total > audio) return bits_to_whole_mbps(total - audio);
  }
  return fail("No se pudo detectar el bitrate del vídeo de entrada. Elige un preset fijo (p. ej. 50 Mbps).");
}

bool shown_sideways(const nlohmann::json& video_stream) {
  if (!video_stream.is_object()) return false;
  // The display matrix is preferred; the rotate tag is read only when no side data gives a
  // rotation. For example, -90 and 270 leave 90 after labs and % 180, so the sides swap, while 180
  // leaves 0.
  std::optional<long> degrees = display_matrix_rotation(video_stream);
  if (!degrees) degrees = rotate_tag(video_stream);
  // ffmpeg turns a picture by whole quarters only; 90° and 270° (either way round) swap the sides.
  return degrees && std::labs(*degrees) % 180 == 90;
}

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto part = [](std::string_view digits) -> std::optional<uint32_t> {
    auto value = parse_unsigned_decimal(digits);
    // A leading '+' is refused here even though parse_unsigned_decimal accepts one, and zero parts
    // are refused, so "0/0" gives none.
    if (!value || digits.starts_with('+') || *value == 0 || *value > std::numeric_limits<uint32_t>::max())
      return std::nullopt;
    return static_cast<uint32_t>(*value);
  };
  auto num = part(text.substr(0, slash));
  auto den = part(text.substr(slash + 1));
  if (!num || !den) return std::nullopt;
  // The fraction is reduced: "60000/2002" has a gcd of 2 and gives 30000/1001.
  uint32_t common = std::gcd(*num, *den);
  return FrameRate{*num / common, *den / common};
}

std::optional<double> parse_positive_seconds(std::string_view text) {
  // from_chars takes no "+"; one is allowed in front of a number that has no sign of its own.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Only one '+' is allowed, so "++1" and "+-1" give none.
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan", so the isfinite test is needed; zero and negative values
  // are refused too.
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // After one optional '+', a digit must come first, so "", "+" and "-5" give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "12 kb" is refused, and overflow beyond 64 bits shows as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

uint32_t bits_to_whole_mbps(uint64_t bits_per_second) {
  constexpr uint64_t bits_per_megabit = 1'000'000;
  // Rounds up: 51,680,000 gives 51 + 1 = 52, while exactly 50,000,000 gives 50.
  uint64_t mbps = bits_per_second / bits_per_megabit + (bits_per_second % bits_per_megabit != 0);
  // A zero rate still reports 1 Mbps.
  if (mbps == 0) mbps = 1;
  return static_cast<uint32_t>(std::min<uint64_t>(mbps, std::numeric_limits<uint32_t>::max()));
}

uint64_t bits_per_second_from_size(uint64_t size_bytes, double seconds) {
  // Bytes times 8, divided by seconds: 125,000,000 bytes over 10 s gives 100,000,000 bits per
  // second.
  double total = static_cast<double>(size_bytes) * 8.0 / seconds;
  // NaN and non-positive results, for example from zero or negative seconds, give 0.
  if (!(total > 0)) return 0;
  // 2^64 is exactly representable; every double below it converts without overflow.
  if (total >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // The fractional part is dropped.
  return static_cast<uint64_t>(total);
}

}  // namespace media_probe
