/*
 * Turns the page's JSON into the argument records of args.h and the plain values commands take,
 * with messages phrased alike for every reader. Each record has a Shape: a name plus Field entries
 * pairing a JSON key with a member pointer. read_with_shape picks the object form (fields matched
 * by key) or the array form (fields taken by position), and read_field sends each value to the
 * scalar reader for the member's type. The read_record specializations bind each record to its
 * shape, while find_payload_key and invalid_args give the command-and-key prefix that
 * read_payload_key in the header adds.
 */
#include "commands/arg_reader.h"

#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/debug_string.h"
#include "core/json.h"

namespace arg_reader {
namespace {

using nlohmann::json;

// Message for a value of the wrong JSON kind; for example a string "a" where a u8 is wanted gives
// "invalid type: string \"a\", expected u8".
std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

// A JSON integer (written without fraction or exponent) that fits `T`; `type_name` is how
// messages name the type.
template <class T>
Result<T> read_unsigned(const json& value, std::string_view type_name) {
  // Both branches compare against the limit as uint64_t, e.g. 255 for uint8_t, so 300 fails with
  // "invalid value: integer `300`, expected u8". A float such as 5.0 is neither unsigned nor
  // integer in nlohmann's terms and falls through to the type message.
  constexpr uint64_t largest = std::numeric_limits<T>::max();
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number <= largest) return static_cast<T>(number);
    return fail(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
  }
  // A value stored as signed is accepted only when non-negative, so -1 gives "invalid value:
  // integer `-1`, expected u32".
  if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if (number >= 0 && static_cast<uint64_t>(number) <= largest) return static_cast<T>(number);
    return fail(fmt::format("invalid value: integer `{}`, expected {}", number, type_name));
  }
  return fail(invalid_type(value, type_name));
}

// A record field: its JSON key and the member it fills.
template <class Record>
struct Field {
  std::string_view key;
  // Only these five member types can be listed; read_typed and read_field cover exactly them.
  std::variant<std::string Record::*, bool Record::*, uint8_t Record::*, uint32_t Record::*, double Record::*> member;
};

// The name appears in messages as "struct {name}"; the fields are in the record's declaration
// order.
template <class Record>
struct Shape {
  std::string_view name;
  std::vector<Field<Record>> fields;
};

// Chosen at compile time from the member's type; the final branch is reached only for double, the
// one variant type not tested above.
template <class T>
Result<T> read_typed(const json& value) {
  if constexpr (std::is_same_v<T, std::string>) return read_text(value);
  else if constexpr (std::is_same_v<T, bool>) return read_boolean(value);
  else if constexpr (std::is_same_v<T, uint8_t>) return read_u8(value);
  else if constexpr (std::is_same_v<T, uint32_t>) return read_u32(value);
  else return read_f64(value);
}

// Reads one value into one member; a failure leaves that member untouched and passes the reader's
// message on unprefixed, since read_payload_key adds the prefix.
template <class Record>
Result<void> read_field(const json& value, const Field<Record>& field, Record& record) {
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(record.*member)>;
        Result<T> read = read_typed<T>(value);
        if (!read) return fail(std::move(read.error()));
        record.*member = std::move(*read);
        return {};
      },
      field.member);
}

// Keys are visited in ascending byte order (the payload object is a sorted map); a field not
// met is reported only after every key has been read.
template <class Record>
Result<Record> read_object_form(const json& object, const Shape<Record>& shape) {
  // Default-constructed, so members keep the defaults of args.h until their key is read.
  Record record;
  std::vector<bool> met(shape.fields.size(), false);
  // A key matching no field is skipped: the inner loop ends without a match.
  for (const auto& [key, value] : object.items()) {
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].key != key) continue;
      Result<void> read = read_field(value, shape.fields[i], record);
      // The first bad value ends the read, even when a field is also missing.
      if (!read) return fail(std::move(read.error()));
      met[i] = true;
      break;
    }
  }
  // Reports the first missing field in declaration order; {"inputPath":"a"} for
  // ProbeSourceBitrateArgs gives "missing field `ffprobePath`".
  for (size_t i = 0; i < shape.fields.size(); ++i)
    if (!met[i]) return fail(fmt::format("missing field `{}`", shape.fields[i].key));
  return record;
}

template <class Record>
Result<Record> read_positional_form(const json& array, const Shape<Record>& shape) {
  // Elements are read in order before the length is judged, so a bad early element is reported
  // ahead of a short array.
  Record record;
  size_t field_count = shape.fields.size();
  for (size_t i = 0; i < field_count; ++i) {
    // ["a"] for ProbeSourceBitrateArgs gives "invalid length 1, expected struct
    // ProbeSourceBitrateArgs with 2 elements"; the plural "s" is dropped only for one field.
    if (i >= array.size())
      return fail(fmt::format("invalid length {}, expected struct {} with {} element{}", array.size(), shape.name,
                              field_count, field_count == 1 ? "" : "s"));
    Result<void> read = read_field(array[i], shape.fields[i], record);
    if (!read) return fail(std::move(read.error()));
  }
  // Extra elements are checked only after every field was read: ["a","b","c"] gives "invalid
  // length 3, expected fewer elements in array".
  if (array.size() > field_count)
    return fail(fmt::format("invalid length {}, expected fewer elements in array", array.size()));
  return record;
}

template <class Record>
Result<Record> read_with_shape(const json& value, const Shape<Record>& shape) {
  // Null, strings, numbers and booleans give "invalid type: …, expected struct {name}".
  if (value.is_object()) return read_object_form(value, shape);
  if (value.is_array()) return read_positional_form(value, shape);
  return fail(invalid_type(value, fmt::format("struct {}", shape.name)));
}

// The records' fields in declaration order, which the positional form follows.

template <class Record>
std::vector<Field<Record>> joined(std::initializer_list<std::vector<Field<Record>>> parts) {
  // Concatenates the parts in list order, which becomes the positional order, so parts must be
  // listed as the members are declared.
  std::vector<Field<Record>> fields;
  for (const auto& part : parts) fields.insert(fields.end(), part.begin(), part.end());
  return fields;
}

// The first four fields of every audio and video export.
template <class Record>
std::vector<Field<Record>> tools_and_paths() {
  // Every record using this needs these four string members, declared first and in this order.
  return {{"ffmpegPath", &Record::ffmpeg_path},
          {"ffprobePath", &Record::ffprobe_path},
          {"inputPath", &Record::input_path},
          {"outputPath", &Record::output_path}};
}

template <class Record>
std::vector<Field<Record>> video_presets() {
  // Bitrate, container, codec and resolution, in the order both video records declare them.
  return {{"bitratePreset", &Record::bitrate_preset},
          {"containerFormat", &Record::container_format},
          {"videoCodec", &Record::video_codec},
          {"resolutionPreset", &Record::resolution_preset}};
}

// The last fields of both video exports.
template <class Record>
std::vector<Field<Record>> stabilization() {
  return {{"stabilizeEnabled", &Record::stabilize_enabled},
          {"stabilizeEngine", &Record::stabilize_engine},
          {"stabilizeSmoothing", &Record::stabilize_smoothing},
          {"stabilizeShakiness", &Record::stabilize_shakiness},
          {"stabilizeZoom", &Record::stabilize_zoom},
          {"gyroflowSmoothness", &Record::gyroflow_smoothness}};
}

// Positional form: [ffmpegPath, ffprobePath, inputPath, outputPath, audioBitrateKbps].
const Shape<ExportMp3Args> export_mp3_shape = {
    "ExportMp3Args",
    joined<ExportMp3Args>({tools_and_paths<ExportMp3Args>(),
                           {{"audioBitrateKbps", &ExportMp3Args::audio_bitrate_kbps}}})};

const Shape<TranscodeAudioExportArgs> transcode_audio_shape = {
    "TranscodeAudioExportArgs",
    joined<TranscodeAudioExportArgs>({tools_and_paths<TranscodeAudioExportArgs>(),
                                      {{"audioFormat", &TranscodeAudioExportArgs::audio_format},
                                       {"audioBitrateKbps", &TranscodeAudioExportArgs::audio_bitrate_kbps}}})};

// Fourteen fields: four paths, four presets, six stabilization values.
const Shape<TranscodeVideoExportArgs> transcode_video_shape = {
    "TranscodeVideoExportArgs",
    joined<TranscodeVideoExportArgs>({tools_and_paths<TranscodeVideoExportArgs>(),
                                      video_presets<TranscodeVideoExportArgs>(),
                                      stabilization<TranscodeVideoExportArgs>()})};

// Matches ApplyLutExportArgs: lutPath after the paths, then the presets, sharpenAmount and
// exportEngine, then stabilization.
const Shape<ApplyLutExportArgs> apply_lut_shape = {
    "ApplyLutExportArgs",
    joined<ApplyLutExportArgs>({tools_and_paths<ApplyLutExportArgs>(),
                                {{"lutPath", &ApplyLutExportArgs::lut_path}},
                                video_presets<ApplyLutExportArgs>(),
                                {{"sharpenAmount", &ApplyLutExportArgs::sharpen_amount},
                                 {"exportEngine", &ApplyLutExportArgs::export_engine}},
                                stabilization<ApplyLutExportArgs>()})};

// Listed directly, with no ffprobePath, so it does not use tools_and_paths.
const Shape<TranscodeImageExportArgs> transcode_image_shape = {
    "TranscodeImageExportArgs",
    {{"ffmpegPath", &TranscodeImageExportArgs::ffmpeg_path},
     {"inputPath", &TranscodeImageExportArgs::input_path},
     {"outputPath", &TranscodeImageExportArgs::output_path},
     {"imageFormat", &TranscodeImageExportArgs::image_format},
     {"imageQuality", &TranscodeImageExportArgs::image_quality},
     {"resolutionPreset", &TranscodeImageExportArgs::resolution_preset}}};

const Shape<ExportLookbookPackageArgs> lookbook_shape = {
    "ExportLookbookPackageArgs",
    {{"inputPath", &ExportLookbookPackageArgs::input_path},
     {"outputPath", &ExportLookbookPackageArgs::output_path},
     {"imageQuality", &ExportLookbookPackageArgs::image_quality},
     {"useOriginalImages", &ExportLookbookPackageArgs::use_original_images}}};

// The three probes that take the ffprobe path and the input share their layout.
template <class Record>
Shape<Record> probe_with_ffprobe_shape(std::string_view name) {
  // ffprobePath first, inputPath second, as all three probe records declare them.
  return {name, {{"ffprobePath", &Record::ffprobe_path}, {"inputPath", &Record::input_path}}};
}

const Shape<ProbeSourceBitrateArgs> bitrate_probe_shape =
    probe_with_ffprobe_shape<ProbeSourceBitrateArgs>("ProbeSourceBitrateArgs");
const Shape<ProbeSourceResolutionArgs> resolution_probe_shape =
    probe_with_ffprobe_shape<ProbeSourceResolutionArgs>("ProbeSourceResolutionArgs");
const Shape<ProbeGyroflowInputArgs> gyroflow_probe_shape =
    probe_with_ffprobe_shape<ProbeGyroflowInputArgs>("ProbeGyroflowInputArgs");
// A single field, so the array form is a one-element array such as ["photo.jpg"].
const Shape<ProbeSourceImageArgs> image_probe_shape = {"ProbeSourceImageArgs",
                                                       {{"inputPath", &ProbeSourceImageArgs::input_path}}};
const Shape<ProbePdfPagesArgs> pdf_probe_shape = {"ProbePdfPagesArgs", {{"inputPath", &ProbePdfPagesArgs::input_path}}};

}  // namespace

// Both integer kinds share one wording; unsigned values are fetched as uint64_t so values above
// the int64_t range print correctly. The default covers null and any other kind.
std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", core::display_float(value.get<double>()));
    case json::value_t::string: return "string " + core::debug_string(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    default: return "null";
  }
}

Result<std::string> read_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return fail(invalid_type(value, "a string"));
}

Result<bool> read_boolean(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return fail(invalid_type(value, "a boolean"));
}

Result<uint8_t> read_u8(const json& value) { return read_unsigned<uint8_t>(value, "u8"); }

Result<uint32_t> read_u32(const json& value) { return read_unsigned<uint32_t>(value, "u32"); }

// Integers are accepted too and converted, so 95 reads as 95.0.
Result<double> read_f64(const json& value) {
  if (value.is_number()) return value.get<double>();
  return fail(invalid_type(value, "f64"));
}

// An empty array gives an empty vector; the first non-string element's message is returned with no
// index.
Result<std::vector<std::string>> read_texts(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json& element : value) {
    Result<std::string> text = read_text(element);
    if (!text) return fail(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Each specialization only binds its record to the matching shape above.
template <>
Result<ExportMp3Args> read_record(const json& value) { return read_with_shape(value, export_mp3_shape); }
template <>
Result<TranscodeAudioExportArgs> read_record(const json& value) { return read_with_shape(value, transcode_audio_shape); }
template <>
Result<TranscodeVideoExportArgs> read_record(const json& value) { return read_with_shape(value, transcode_video_shape); }
template <>
Result<ApplyLutExportArgs> read_record(const json& value) { return read_with_shape(value, apply_lut_shape); }
template <>
Result<TranscodeImageExportArgs> read_record(const json& value) { return read_with_shape(value, transcode_image_shape); }
template <>
Result<ExportLookbookPackageArgs> read_record(const json& value) { return read_with_shape(value, lookbook_shape); }
template <>
Result<ProbeSourceBitrateArgs> read_record(const json& value) { return read_with_shape(value, bitrate_probe_shape); }
template <>
Result<ProbeSourceResolutionArgs> read_record(const json& value) { return read_with_shape(value, resolution_probe_shape); }
template <>
Result<ProbeGyroflowInputArgs> read_record(const json& value) { return read_with_shape(value, gyroflow_probe_shape); }
template <>
Result<ProbeSourceImageArgs> read_record(const json& value) { return read_with_shape(value, image_probe_shape); }
template <>
Result<ProbePdfPagesArgs> read_record(const json& value) { return read_with_shape(value, pdf_probe_shape); }

// The pointer points into `payload` and is valid only while it lives. Both failures are already
// wrapped, e.g. a missing "args" for export_mp3 gives "invalid args `args` for command
// `export_mp3`: command export_mp3 missing required key args".
Result<const json*> find_payload_key(const json& payload, std::string_view command, std::string_view key) {
  if (payload.is_binary())
    return fail(invalid_args(key, command,
                             fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command, key)));
  // A payload that is null, an array or a scalar is reported the same way as an object lacking the
  // key.
  if (payload.is_object()) {
    auto found = payload.find(key);
    if (found != payload.end()) return &*found;
  }
  return fail(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace arg_reader
