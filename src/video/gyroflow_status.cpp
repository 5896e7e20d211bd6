/*
 * Answers two questions for the page: whether a Gyroflow program can be found and what the first
 * line of its "--version" says, and whether ffprobe's JSON report on a clip shows signs of
 * gyroscope data. get_gyroflow_status locates the binary, runs it under kVersionLimit and folds
 * the outcome into a GyroflowStatus. probe_gyroflow_input checks the ffprobe path and the input,
 * runs ffprobe for streams and format, and passes the parsed document to score_gyro_hints. That
 * function adds points for stream words and camera make tags into a Hints and maps the total to a
 * confidence word. The to_json overloads turn both results into JSON objects.
 */
#include "video/gyroflow_status.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "tools/media_program.h"
#include "tools/process.h"
#include "video/gyroflow_export.h"

namespace fs = std::filesystem;

namespace gyroflow_status {
namespace {

// Collects the labels and points found while scanning one document. A label added twice counts its
// points twice, although score_gyro_hints shows it only once.
struct Hints {
  int score = 0;
  std::vector<std::string> texts;

  void add(std::string text, int points) {
    texts.push_back(std::move(text));
    score += points;
  }
};

// The match is case-sensitive, so callers lower-case the text first, as stream_text and
// container_tag do.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first line of "--version", nothing when the program gives none; an error when it did not
// end within kVersionLimit.
Result<std::optional<std::string>> first_version_line(const fs::path& program) {
  // Only "--version" is passed, and the wait stops at kVersionLimit.
  auto outcome = process::run_captured(
      {.program = gyroflow_export::program_to_start(program), .args = {"--version"}}, kVersionLimit);
  // A timeout is the only outcome turned into an error, so an unresponsive program is reported
  // apart from one that printed nothing.
  if (outcome && outcome->timed_out)
    return fail(fmt::format("no respondió a --version en {} s", kVersionLimit.count()));
  // A failed start or a nonzero exit gives no version rather than an error, so get_gyroflow_status
  // still counts the program as installed.
  if (!outcome || outcome->code != 0) return std::nullopt;
  std::string text = core::valid_utf8(outcome->out);
  // When there is no newline, find returns npos and substr(0, npos) keeps the whole text.
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  // Drops the carriage return of a CRLF line ending before trimming.
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = core::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// The lower-cased words of one stream that may betray gyroscope data.
std::string stream_text(const nlohmann::json& stream) {
  std::vector<std::string> parts;
  // Only string values are collected; a missing key or a non-string value is skipped.
  for (const char* key : {"codec_name", "codec_tag_string", "handler_name", "codec_type"}) {
    if (auto value = stream.find(key); value != stream.end() && value->is_string()) {
      parts.push_back(value->get<std::string>());
    }
  }
  if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    // The reader keeps object keys sorted in byte order.
    for (const auto& [key, value] : tags->items()) {
      // Tags are joined as "key=value" so words in either half can match; a handler_name tag of
      // "GoPro MET" becomes "handler_name=gopro met".
      if (value.is_string()) parts.push_back(fmt::format("{}={}", key, value.get<std::string>()));
    }
  }
  for (std::string& part : parts) part = core::ascii_lowercase(part);
  return fmt::format("{}", fmt::join(parts, " "));
}

void add_stream_hints(const std::string& text, Hints& hints) {
  // Each group adds its points at most once per stream, but groups add up. A stream with both
  // "gpmd" and "gyro" gives 3 + 2 = 5, and two GoPro streams give 6.
  if (contains(text, "gpmd") || contains(text, "gopro met") || contains(text, "gpmf")) {
    hints.add("metadatos GoPro/GPMF", 3);
  }
  if (contains(text, "dbgi") || contains(text, "sbgp") || contains(text, "gyro")) {
    hints.add("pista de giroscopio", 2);
  }
  // Both words must appear in the same stream's text, so "meta" alone adds nothing.
  if (contains(text, "meta") && contains(text, "sony")) hints.add("metadatos Sony", 2);
  if (contains(text, "dji")) hints.add("metadatos DJI", 2);
  if (contains(text, "insta360")) hints.add("metadatos Insta360", 2);
}

// The value of `key`, or only when that key is missing, of `fallback`; lower-cased.
std::string container_tag(const nlohmann::json& tags, const char* key, const char* fallback) {
  auto value = tags.find(key);
  // The fallback is tried only when `key` is absent. A present but non-string `key` gives empty
  // text without looking at the fallback.
  if (value == tags.end()) value = tags.find(fallback);
  if (value == tags.end() || !value->is_string()) return {};
  return core::ascii_lowercase(value->get<std::string>());
}

void add_camera_hints(const nlohmann::json& tags, Hints& hints) {
  std::string maker = container_tag(tags, "make", "com.apple.proapps.manufacturer");
  std::string model = container_tag(tags, "model", "com.apple.proapps.modelname");
  // The model may be empty, giving "cámara Sony ()". A Sony camera alone scores 1, which is only
  // "low".
  if (contains(maker, "sony")) hints.add(fmt::format("cámara Sony ({})", model), 1);
  if (contains(maker, "gopro")) hints.add("cámara GoPro", 2);
  if (contains(maker, "dji")) hints.add("cámara DJI", 2);
}

// A GoPro stream alone (3) gives "high", a Sony camera alone (1) gives "low", and a DJI stream
// plus a DJI camera (4) gives "high".
std::string confidence_for(int score) {
  if (score >= 3) return "high";
  if (score == 2) return "medium";
  if (score == 1) return "low";
  return "none";
}

// Used when ffprobe fails or prints no valid JSON. The probe still succeeds with "none" instead of
// returning an error.
GyroflowInputProbe unreadable_file() {
  return {.has_gyro_hints = false, .confidence = "none",
          .detail = "No se pudo analizar el archivo."};
}

}  // namespace

nlohmann::ordered_json to_json(const GyroflowStatus& status) {
  nlohmann::ordered_json json;
  json["installed"] = status.installed;
  // An empty optional becomes JSON null, and the key is still written.
  json["binaryPath"] = status.binary_path ? nlohmann::ordered_json(*status.binary_path) : nullptr;
  json["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  json["detail"] = status.detail;
  return json;
}

nlohmann::ordered_json to_json(const GyroflowInputProbe& probe) {
  return {{"hasGyroHints", probe.has_gyro_hints},
          {"confidence", probe.confidence},
          {"detail", probe.detail}};
}

GyroflowStatus get_gyroflow_status() {
  // Searches the application paths of a default-constructed GyroflowSetup.
  return get_gyroflow_status(gyroflow_export::GyroflowSetup{}.application_paths);
}

GyroflowStatus get_gyroflow_status(std::span<const fs::path> application_paths) {
  std::optional<fs::path> program = gyroflow_export::locate_gyroflow_binary(application_paths);
  // When nothing is found, installed stays false and both path and version stay empty.
  if (!program) {
    return {.detail = fmt::format("No instalado — descarga en {} (app gratuita)",
                                  gyroflow_export::kGyroflowHost)};
  }
  std::string path = core::valid_utf8(program->native());
  auto answered = first_version_line(*program);
  if (!answered) {
    // On a timeout the path is reported but installed stays false, as kVersionLimit's note
    // describes.
    return {.binary_path = path, .detail = fmt::format("{} — {}; no disponible", path, answered.error())};
  }
  std::optional<std::string> version = *answered;
  // The detail is the path alone when the program printed no version line.
  std::string detail = version ? fmt::format("{} — {}", path, *version) : path;
  return {.installed = true, .binary_path = path, .version = version, .detail = detail};
}

Result<GyroflowInputProbe> probe_gyroflow_input(const ProbeGyroflowInputArgs& args) {
  // A bad ffprobe path or a missing input is a failure of the command, unlike an unreadable file,
  // which is answered with "none".
  if (auto allowed = media_program::validate_media_program(args.ffprobe_path,
                                                        media_program::kFfprobeNames);
      !allowed) {
    return fail(allowed.error());
  }
  if (auto present = media_program::require_input_file(args.input_path); !present) {
    return fail(present.error());
  }
  // Unlike the version check, this run is given no time limit.
  auto outcome = process::run_captured(
      {.program = args.ffprobe_path,
       .args = {"-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                media_program::media_path_argument(args.input_path)}});
  if (!outcome || outcome->code != 0) return unreadable_file();
  // With false as the third argument, malformed text gives a discarded value instead of throwing.
  nlohmann::json document = nlohmann::json::parse(outcome->out, nullptr, false);
  if (document.is_discarded()) return unreadable_file();
  return score_gyro_hints(document);
}

GyroflowInputProbe score_gyro_hints(const nlohmann::json& document) {
  Hints hints;
  // Missing or non-array streams are skipped; an empty document ends up as "none".
  if (auto streams = document.find("streams"); streams != document.end() && streams->is_array()) {
    for (const auto& stream : *streams) {
      if (stream.is_object()) add_stream_hints(stream_text(stream), hints);
    }
  }
  if (auto format = document.find("format"); format != document.end() && format->is_object()) {
    if (auto tags = format->find("tags"); tags != format->end() && tags->is_object()) {
      add_camera_hints(*tags, hints);
    }
  }
  // Sorting and then unique removes labels repeated across streams and makes the order independent
  // of stream order; the score is not lowered.
  std::ranges::sort(hints.texts);
  hints.texts.erase(std::unique(hints.texts.begin(), hints.texts.end()), hints.texts.end());

  std::string detail =
      hints.texts.empty()
          ? "Sin indicios de giroscopio. Gyroflow puede sincronizar por imagen (más lento)."
          : fmt::format("Indicios: {}.", fmt::join(hints.texts, ", "));
  // has_gyro_hints is true exactly when the confidence is not "none".
  return {.has_gyro_hints = hints.score >= 1,
          .confidence = confidence_for(hints.score),
          .detail = std::move(detail)};
}

}  // namespace gyroflow_status
