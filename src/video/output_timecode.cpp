#include "video/output_timecode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace output_timecode {
namespace {

using media_probe::FrameRate;

// "HH:MM:SS" as written, then the separator before the frames and the frames.
struct Label {
  std::string_view clock;
  uint64_t minutes = 0;
  uint64_t seconds = 0;
  char separator = ':';
  uint64_t frames = 0;
};

std::optional<uint64_t> digits_value(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// ffmpeg's forms: "HH:MM:SS:FF", and ";" or "." before the frames for drop-frame.
std::optional<Label> parse_label(std::string_view text) {
  size_t before_frames = text.find_last_of(":;.");
  if (before_frames == std::string_view::npos) return std::nullopt;
  Label label{.clock = text.substr(0, before_frames), .separator = text[before_frames]};
  size_t first = label.clock.find(':');
  size_t second = first == std::string_view::npos ? first : label.clock.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto hours = digits_value(label.clock.substr(0, first));
  auto minutes = digits_value(label.clock.substr(first + 1, second - first - 1));
  auto seconds = digits_value(label.clock.substr(second + 1));
  auto frames = digits_value(text.substr(before_frames + 1));
  if (!hours || !minutes || !seconds || !frames) return std::nullopt;
  label.minutes = *minutes;
  label.seconds = *seconds;
  label.frames = *frames;
  return label;
}

// Frames a timecode counts each second: the rate rounded to the nearest whole number, as ffmpeg
// counts them (29.97 and 30 both count 30).
uint64_t counted_per_second(FrameRate rate) { return (uint64_t{rate.num} + rate.den / 2) / rate.den; }

// 30000/1001 and its multiples, the rates drop-frame numbering is made for.
bool drop_frame_rate(FrameRate rate) { return rate.den == 1001 && rate.num % 30000 == 0; }

size_t frame_digits(uint64_t per_second) { return std::max<size_t>(2, fmt::formatted_size("{}", per_second - 1)); }

}  // namespace

std::string at_rate(std::string_view timecode, FrameRate source_rate, FrameRate output_rate) {
  if (source_rate == output_rate) return std::string(timecode);
  auto label = parse_label(timecode);
  uint64_t source_count = counted_per_second(source_rate);
  uint64_t output_count = counted_per_second(output_rate);
  if (!label || source_count == 0 || output_count == 0 || label->frames >= source_count) return std::string(timecode);

  uint64_t frames = label->frames * output_count / source_count;
  bool drop_frame = label->separator != ':' && drop_frame_rate(output_rate);
  // Drop-frame skips the first two labels (four at 59.94) of every minute but each tenth.
  if (drop_frame && label->seconds == 0 && label->minutes % 10 != 0) frames = std::max(frames, output_count / 30 * 2);
  return fmt::format("{}{}{:0{}}", label->clock, drop_frame ? label->separator : ':', frames,
                     frame_digits(output_count));
}

std::optional<std::string> from_source(const media_probe::PictureFacts& source,
                                       std::optional<FrameRate> output_rate) {
  if (!source.timecode || !source.timecode_rate || !output_rate) return source.timecode;
  return at_rate(*source.timecode, *source.timecode_rate, *output_rate);
}

}  // namespace output_timecode
