// Any request text the page could send: every command's argument decoding must end in a value
// or in one of its exact messages, and the JSON writer must write back what was read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/arg_reader.h"
#include "core/json.h"

namespace {

using nlohmann::json;

// Prints the kind of fault and the offending text, then aborts so the fuzzer records the input as
// a crash.
[[noreturn]] void fault(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// True when the text begins with any of the heads; an empty list gives false.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> heads) {
  for (std::string_view head : heads)
    if (text.starts_with(head)) return true;
  return false;
}

// A reader's own message, before any wrapping.
template <class T>
void check_reader_message(const Result<T>& read) {
  // Only failures are checked, so a read that yields a value passes whatever it holds. A message
  // must begin with one of these four heads; anything else aborts, an empty message included.
  if (read) return;
  if (!starts_with_any(read.error(), {"invalid type: ", "invalid value: ", "invalid length ", "missing field `"}))
    fault("unexpected reader message", read.error());
}

// A payload key's message: always wrapped with the key and the command.
template <class T>
void check_key_message(const Result<T>& read, std::string_view command, std::string_view key) {
  if (read) return;
  // The head is exact: key "args" and command "export_mp3" give "invalid args `args` for command
  // `export_mp3`: ". Nothing may come before it.
  std::string head = fmt::format("invalid args `{}` for command `{}`: ", key, command);
  if (!read.error().starts_with(head)) fault("unwrapped key message", read.error());
}

// Each record type is read twice from the same payload. Read bare, it must give the reader's own
// message. Read under the "args" key, the message must carry the key and command head.
template <class Record>
void read_record_everywhere(const json& payload, std::string_view command) {
  check_reader_message(arg_reader::read_record<Record>(payload));
  check_key_message(arg_reader::read_args_key<Record>(payload, command), command, "args");
}

// Every payload goes through every decoder whatever its shape. Each decoder is held to its message
// form for input it does not expect.
void decode_every_command(const json& payload) {
  read_record_everywhere<ProbeSourceImageArgs>(payload, "probe_source_image_dimensions");
  read_record_everywhere<ProbePdfPagesArgs>(payload, "probe_pdf_pages");
  read_record_everywhere<ProbeSourceResolutionArgs>(payload, "probe_source_video_resolution");
  read_record_everywhere<ProbeSourceBitrateArgs>(payload, "probe_source_video_bitrate");
  read_record_everywhere<ProbeGyroflowInputArgs>(payload, "probe_gyroflow_input");
  read_record_everywhere<ApplyLutExportArgs>(payload, "apply_lut_export");
  read_record_everywhere<TranscodeVideoExportArgs>(payload, "transcode_video_export");
  read_record_everywhere<ExportMp3Args>(payload, "export_mp3");
  read_record_everywhere<TranscodeAudioExportArgs>(payload, "transcode_audio_export");
  read_record_everywhere<TranscodeImageExportArgs>(payload, "transcode_image_export");
  read_record_everywhere<ExportLookbookPackageArgs>(payload, "export_lookbook_package");
  using namespace arg_reader;
  // The single-key readers are checked only for the wrapping head, with the key and command they
  // were given.
  check_key_message(read_payload_key(payload, "exec_media_cli", "program", &read_text), "exec_media_cli", "program");
  check_key_message(read_payload_key(payload, "exec_media_cli", "args", &read_texts), "exec_media_cli", "args");
  check_key_message(read_payload_key(payload, "list_cube_luts", "directory", &read_text), "list_cube_luts",
                    "directory");
  check_key_message(read_payload_key(payload, "ffmpeg_supports_vidstab", "ffmpegPath", &read_text),
                    "ffmpeg_supports_vidstab", "ffmpegPath");
  check_key_message(read_payload_key(payload, "set_window_always_on_top", "enabled", &read_boolean),
                    "set_window_always_on_top", "enabled");
  // The bare scalar readers must fail only with the reader's own message forms.
  check_reader_message(read_u8(payload));
  check_reader_message(read_u32(payload));
  check_reader_message(read_f64(payload));
}

// Both written forms must parse back equal to the payload. With exceptions off, text that fails to
// parse becomes a discarded value, and a discarded value never equals a parsed payload.
void check_writer_round_trip(const json& payload) {
  std::string compact = core::json_compact(payload);
  json again = json::parse(compact, nullptr, false);
  if (again.is_discarded() || again != payload) fault("compact text does not read back", compact);
  if (json::parse(core::json_pretty(payload), nullptr, false) != payload) fault("pretty text does not read back", compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Parsing with exceptions off turns non-JSON input into a discarded value, which is dropped
  // without any check.
  json payload = json::parse(data, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;
  decode_every_command(payload);
  // For an object, each member's value is also decoded as a payload of its own. For example,
  // {"a":[1]} also sends [1] through every decoder.
  if (payload.is_object())
    for (const auto& [key, value] : payload.items()) decode_every_command(value);
  // The round trip runs on the whole payload after decoding, whether or not it is an object.
  check_writer_round_trip(payload);
  return 0;
}
