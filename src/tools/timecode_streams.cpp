/*
 * Finds which streams of an input ffprobe reports as timecode tracks.
 * input_timecode_stream_indices runs ffprobe for JSON stream output. read_probe_streams then
 * repairs invalid UTF-8 and feeds the text to a SAX reader that keeps four keys per stream, and
 * is_timecode_stream filters the result before the indices are sorted. The reader is a small state
 * machine whose levels go from the top through the root object, the streams array and each stream
 * object. Separate skip state swallows everything under unread keys. Any callback returning false
 * ends the parse, which then yields nothing.
 */
#include "tools/timecode_streams.h"

#include <algorithm>
#include <bitset>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace timecode_streams {
namespace {

using Json = nlohmann::json;

// A SAX reader: the tree parser would silently keep the last of two equal keys, and a repeated
// key must make the output unreadable.
class ProbeStreamsReader : public nlohmann::json_sax<Json> {
 public:
  // Rvalue-qualified, so the list is moved out once. It is nothing when "streams" never held an
  // array, whether it was absent or null.
  std::optional<std::vector<ProbeStream>> streams() && { return std::move(streams_); }
  // Reached only when the root object closes.
  bool finished() const { return level_ == Level::done; }

  bool null() override { return scalar(Kind::null); }
  bool boolean(bool) override { return scalar(Kind::other); }
  // A negative number is Kind::other, so it fails as an "index" value.
  bool number_integer(number_integer_t) override { return scalar(Kind::other); }  // only negative ones
  bool number_unsigned(number_unsigned_t value) override {
    unsigned_value_ = value;
    return scalar(Kind::unsigned_number);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& value) override {
    text_value_ = std::move(value);
    return scalar(Kind::text);
  }
  bool binary(binary_t&) override { return scalar(Kind::other); }

  bool start_object(std::size_t) override { return open(Kind::object); }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override;

  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // top is before the root object; done is after it closes.
  enum class Level { top, root, streams, stream, done };
  enum class Kind { null, unsigned_number, text, object, array, other };
  // field_count only sizes the seen_ bitset.
  enum Field { none, streams_list, index, codec_type, codec_name, codec_tag_string, field_count };

  bool scalar(Kind kind);
  bool open(Kind kind);
  bool close();
  bool take_field(Kind kind);

  Level level_ = Level::top;
  int skip_depth_ = 0;       // > 0 inside a container that is skipped whatever it holds
  bool skip_value_ = false;  // the next value belongs to a key that is not read
  Field pending_ = none;
  std::bitset<field_count> seen_;  // keys met in the current object
  uint64_t unsigned_value_ = 0;
  std::string text_value_;
  ProbeStream current_;
  std::optional<std::vector<ProbeStream>> streams_;
};

// Example: {"streams":[{"index":0,"tags":{"a":1}}]}. "streams" becomes pending, and the array
// moves the level to streams. The object moves it to stream, and index takes 0. "tags" sets
// skip_value_, so its object raises skip_depth_ to 1, "a" and 1 are swallowed, and its close
// lowers the depth to 0. The closes then push the stream, return to root, and reach done.
bool ProbeStreamsReader::key(string_t& name) {
  if (skip_depth_ > 0) return true;
  Field field = none;
  if (level_ == Level::root && name == "streams") field = streams_list;
  if (level_ == Level::stream) {
    if (name == "index") field = index;
    else if (name == "codec_type") field = codec_type;
    else if (name == "codec_name") field = codec_name;
    else if (name == "codec_tag_string") field = codec_tag_string;
  }
  if (field == none) {
    skip_value_ = true;
    return true;
  }
  // Only read keys are checked for repeats; repeats of skipped keys pass. seen_ is reset for each
  // new object.
  if (seen_[field]) return false;  // a repeated key
  seen_[field] = true;
  pending_ = field;
  return true;
}

bool ProbeStreamsReader::scalar(Kind kind) {
  if (skip_depth_ > 0) return true;
  if (skip_value_) {
    skip_value_ = false;
    return true;
  }
  // A scalar at the top, or as an element of the streams array, reaches take_field with nothing
  // pending and fails.
  return take_field(kind);
}

bool ProbeStreamsReader::open(Kind kind) {
  // Nested containers inside a skipped value each raise the depth, and their closes lower it
  // again.
  if (skip_depth_ > 0 || skip_value_) {
    skip_value_ = false;
    ++skip_depth_;
    return true;
  }
  if (level_ == Level::top && kind == Kind::object) {
    level_ = Level::root;
    seen_.reset();
    return true;
  }
  if (level_ == Level::streams && kind == Kind::object) {
    level_ = Level::stream;
    current_ = {};
    seen_.reset();
    return true;
  }
  // Otherwise the container is the value of a pending key. A top-level array, or an array inside
  // the streams array, has none pending and fails.
  return take_field(kind);
}

bool ProbeStreamsReader::close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  switch (level_) {
    case Level::stream:
      streams_->push_back(std::move(current_));
      level_ = Level::streams;
      return true;
    case Level::streams:
      level_ = Level::root;
      seen_.reset();
      // seen_ still holds the last stream's keys, so it is cleared. "streams" is marked again so
      // that a second "streams" key in the root still fails.
      seen_[streams_list] = true;
      return true;
    case Level::root:
      level_ = Level::done;
      return true;
    // A close at top or done cannot come from valid input.
    default:
      return false;
  }
}

// The value of a key that is read: null leaves the field absent; any other wrong kind fails.
bool ProbeStreamsReader::take_field(Kind kind) {
  // Clearing the pending key means a later value is never matched to it.
  Field field = std::exchange(pending_, none);
  if (field == none) return false;  // a value where none is expected (the top is not an object)
  // A null "streams" leaves streams_ empty, so the result is nothing.
  if (kind == Kind::null) return true;
  switch (field) {
    case streams_list:
      if (kind != Kind::array) return false;
      // An empty array still yields an empty list rather than nothing.
      streams_.emplace();
      level_ = Level::streams;
      return true;
    case index:
      if (kind != Kind::unsigned_number) return false;
      current_.index = unsigned_value_;
      return true;
    default:
      if (kind != Kind::text) return false;
      std::optional<std::string>& text = field == codec_type   ? current_.codec_type
                                         : field == codec_name ? current_.codec_name
                                                               : current_.codec_tag_string;
      text = std::move(text_value_);
      return true;
  }
}

}  // namespace

std::optional<std::vector<ProbeStream>> read_probe_streams(std::string_view json) {
  // Tags copied from camera files may hold bytes that are not UTF-8; they must not make the
  // whole list unreadable, so such bytes become U+FFFD first.
  std::string text = core::valid_utf8(json);
  ProbeStreamsReader reader;
  // Strict parsing requires the whole input to be consumed, so trailing content fails. Comments
  // are rejected too.
  bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !reader.finished()) return std::nullopt;
  return std::move(reader).streams();
}

bool is_timecode_stream(const ProbeStream& stream) {
  // A missing codec_type is not video or audio. Example: type "data" with tag "TMCD" is a timecode
  // stream, but type "video" with tag "tmcd" is not.
  std::string type = core::ascii_lowercase(stream.codec_type.value_or(""));
  if (type == "video" || type == "audio") return false;
  std::string tag = core::ascii_lowercase(stream.codec_tag_string.value_or(""));
  std::string name = core::ascii_lowercase(stream.codec_name.value_or(""));
  return tag == "tmcd" || name.find("timecode") != std::string::npos || name == "tmcd";
}

std::vector<uint64_t> input_timecode_stream_indices(const std::string& ffprobe, const std::string& input) {
  auto run = process::run_captured(
      {ffprobe, {"-v", "error", "-show_streams", "-of", "json", media_program::media_path_argument(input)}});
  // A failed start or a non-zero exit gives no indices. Standard error is ignored.
  if (!run || run->code != 0) return {};
  auto streams = read_probe_streams(run->out);
  if (!streams) return {};
  std::vector<uint64_t> indices;
  for (const ProbeStream& stream : *streams) {
    // Timecode streams without an index are left out.
    if (is_timecode_stream(stream) && stream.index) indices.push_back(*stream.index);
  }
  // Sorted ascending; duplicate indices are kept.
  std::ranges::sort(indices);
  return indices;
}

}  // namespace timecode_streams
