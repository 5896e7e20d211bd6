/*
 * Builds the command table once and finds commands in it by name. Each entry pairs a name and its
 * payload keys with either run_quick, which reads the keys and calls the body at once, or
 * prepare_job, which reads args and returns a Job. The adapter templates turn bodies of differing
 * signatures into these two shapes, and a failed argument read becomes the answer before the body
 * runs.
 */
#include "commands/table.h"

#include <algorithm>

#include "commands/arg_reader.h"
#include "commands/bodies.h"

namespace commands {
namespace {

using command_bodies::Answer;

// For bodies that take a parsed record: the payload's args key is read into Record, and a read
// error is passed on as the answer without calling the body.
template <class Record, Answer (*body)(const Record&)>
Answer with_record(const Invocation& request) {
  Result<Record> args = arg_reader::read_args_key<Record>(request.payload, request.command);
  if (!args) return fail(std::move(args.error()));
  return body(*args);
}

// For bodies that need only the application handle; the payload is not read.
template <Answer (*body)(const AppHandle&)>
Answer with_handle(const Invocation& request) {
  return body(request.app);
}

// Reads one text key named at the call site, so one body shape serves path, directory and
// ffmpegPath; the table's lambdas bind the key.
template <Answer (*body)(const std::string&)>
Answer with_text_key(const Invocation& request, std::string_view key) {
  Result<std::string> text = arg_reader::read_payload_key(request.payload, request.command, key, &arg_reader::read_text);
  if (!text) return fail(std::move(text.error()));
  return body(*text);
}

// Reads program before args, as the entry's keys list them; the first key that fails gives the
// answer.
Answer exec_media_cli(const Invocation& request) {
  using namespace arg_reader;
  Result<std::string> program = read_payload_key(request.payload, request.command, "program", &read_text);
  if (!program) return fail(std::move(program.error()));
  Result<std::vector<std::string>> args = read_payload_key(request.payload, request.command, "args", &read_texts);
  if (!args) return fail(std::move(args.error()));
  return command_bodies::exec_media_cli(*program, *args);
}

// Reads the enabled flag, then leaves the window lookup to the body.
Answer set_window_always_on_top(const Invocation& request) {
  const AppHandle& app = request.app;
  Result<bool> enabled = arg_reader::read_payload_key(request.payload, request.command, "enabled", &arg_reader::read_boolean);
  if (!enabled) return fail(std::move(enabled.error()));
  return command_bodies::set_window_always_on_top(app, *enabled);
}

// Like with_record, but the body returns a Job instead of an answer, so only the argument read and
// the body's checks happen here.
template <class Record, Result<Job> (*body)(const AppHandle&, const Record&)>
Result<Job> export_job(const Invocation& request) {
  const AppHandle& app = request.app;
  Result<Record> args = arg_reader::read_args_key<Record>(request.payload, request.command);
  if (!args) return fail(std::move(args.error()));
  return body(app, *args);
}

// Each entry sets exactly one of run_quick and prepare_job; run_system_setup alone replaces the
// default join_error, with "worker error: {}".
std::vector<CommandEntry> build_table() {
  namespace body = command_bodies;
  return {
      {.name = "exec_media_cli", .keys = {"program", "args"}, .run_quick = exec_media_cli},
      {.name = "resolve_bundled_media_tools", .run_quick = with_handle<body::resolve_bundled_media_tools>},
      {.name = "list_cube_luts",
       .keys = {"directory"},
       .run_quick = [](const Invocation& r) { return with_text_key<body::list_cube_luts>(r, "directory"); }},
      {.name = "get_tintora_export_status", .run_quick = with_handle<body::get_tintora_export_status>},
      {.name = "compressor_export_available", .run_quick = with_handle<body::compressor_export_available>},
      {.name = "get_system_setup_status", .run_quick = with_handle<body::get_system_setup_status>},
      {.name = "run_system_setup",
       .prepare_job = [](const Invocation& r) { return body::run_system_setup(r.app); },
       .join_error = "worker error: {}"},
      {.name = "set_window_always_on_top", .keys = {"enabled"}, .run_quick = set_window_always_on_top},
      {.name = "probe_source_image_dimensions",
       .keys = {"args"},
       .run_quick = with_record<ProbeSourceImageArgs, body::probe_source_image_dimensions>},
      {.name = "probe_pdf_document",
       .keys = {"args"},
       .run_quick = with_record<ProbePdfPagesArgs, body::probe_pdf_document>},
      {.name = "probe_pdf_pages", .keys = {"args"}, .run_quick = with_record<ProbePdfPagesArgs, body::probe_pdf_pages>},
      {.name = "probe_source_video_resolution",
       .keys = {"args"},
       .run_quick = with_record<ProbeSourceResolutionArgs, body::probe_source_video_resolution>},
      {.name = "probe_source_video_bitrate",
       .keys = {"args"},
       .run_quick = with_record<ProbeSourceBitrateArgs, body::probe_source_video_bitrate>},
      {.name = "probe_gyroflow_input",
       .keys = {"args"},
       .run_quick = with_record<ProbeGyroflowInputArgs, body::probe_gyroflow_input>},
      {.name = "ffmpeg_supports_vidstab",
       .keys = {"ffmpegPath"},
       .run_quick = [](const Invocation& r) { return with_text_key<body::ffmpeg_supports_vidstab>(r, "ffmpegPath"); }},
      {.name = "get_gyroflow_status", .run_quick = [](const Invocation&) { return body::get_gyroflow_status(); }},
      {.name = "path_exists",
       .keys = {"path"},
       .run_quick = [](const Invocation& r) { return with_text_key<body::path_exists>(r, "path"); }},
      {.name = "apply_lut_export",
       .keys = {"args"},
       .prepare_job = export_job<ApplyLutExportArgs, body::apply_lut_export>},
      {.name = "transcode_video_export",
       .keys = {"args"},
       .prepare_job = export_job<TranscodeVideoExportArgs, body::transcode_video_export>},
      {.name = "export_mp3", .keys = {"args"}, .prepare_job = export_job<ExportMp3Args, body::export_mp3>},
      {.name = "transcode_audio_export",
       .keys = {"args"},
       .prepare_job = export_job<TranscodeAudioExportArgs, body::transcode_audio_export>},
      {.name = "transcode_image_export",
       .keys = {"args"},
       .prepare_job = export_job<TranscodeImageExportArgs, body::transcode_image_export>},
      {.name = "export_lookbook_package",
       .keys = {"args"},
       .prepare_job = export_job<ExportLookbookPackageArgs, body::export_lookbook_package>},
  };
}

}  // namespace

// Built on the first call through a function-local static, whose initialization is thread-safe;
// the span refers to that vector.
std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

// Linear scan over whole names; with duplicate names the first entry would win.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  auto found = std::find_if(table.begin(), table.end(), [&](const CommandEntry& entry) { return entry.name == name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace commands
