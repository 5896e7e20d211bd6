#pragma once
// The bodies of the 23 commands, one function each. The command table (table.cpp) reads the
// payload and calls these; it never changes when a body lands.
//
// Each body is defined by the subsystem that owns the command, in a file of its own folder,
// usually a thin adapter that calls the module and writes the result with its `to_json`:
//
//   // src/tools/exec_media_cli_command.cpp
//   command_bodies::Answer command_bodies::exec_media_cli(const std::string& program,
//                                                         const std::vector<std::string>& args) {
//     auto result = media_cli::exec_media_cli(program, args);
//     if (!result) return fail(result.error());
//     return media_cli::to_json(*result);
//   }
//
// Every body is defined once; the linker reports one that is missing or defined twice.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/job.h"
#include "core/result.h"

namespace command_bodies {

// A quick command's answer: the JSON value the request resolves with (a record by its
// `to_json`, a number, a boolean, null), or the error text it is rejected with.
using Answer = Result<nlohmann::ordered_json>;

// Quick commands: run inside the handler, on the thread that delivers the request.
Answer exec_media_cli(const std::string& program, const std::vector<std::string>& args);
Answer resolve_bundled_media_tools(const AppHandle& app);  // BundledMediaTools or null
Answer list_cube_luts(const std::string& directory);       // sorted paths
Answer get_tintora_export_status(const AppHandle& app);
Answer compressor_export_available(const AppHandle& app);  // true or false
Answer get_system_setup_status(const AppHandle& app);
Answer set_window_always_on_top(const AppHandle& app, bool enabled);  // null
Answer probe_source_image_dimensions(const ProbeSourceImageArgs& args);
Answer probe_pdf_document(const ProbePdfPagesArgs& args);
Answer probe_pdf_pages(const ProbePdfPagesArgs& args);  // page count
Answer probe_source_video_resolution(const ProbeSourceResolutionArgs& args);
Answer probe_source_video_bitrate(const ProbeSourceBitrateArgs& args);  // whole Mbit/s
Answer probe_gyroflow_input(const ProbeGyroflowInputArgs& args);
Answer ffmpeg_supports_vidstab(const std::string& ffmpeg_path);  // true or false
Answer get_gyroflow_status();
Answer path_exists(const std::string& path);  // true or false

// Long commands: called on the command's task, they run the checks and preparations and
// return the Job that the blocking pool runs. The Job's value is the answer: the output path
// as a JSON string for the exports, a fresh SystemSetupStatus for the setup run. The Job owns
// copies of what it uses (the handle too, for progress events).
Result<commands::Job> run_system_setup(const AppHandle& app);
Result<commands::Job> apply_lut_export(const AppHandle& app, const ApplyLutExportArgs& args);
Result<commands::Job> transcode_video_export(const AppHandle& app, const TranscodeVideoExportArgs& args);
Result<commands::Job> export_mp3(const AppHandle& app, const ExportMp3Args& args);
Result<commands::Job> transcode_audio_export(const AppHandle& app, const TranscodeAudioExportArgs& args);
Result<commands::Job> transcode_image_export(const AppHandle& app, const TranscodeImageExportArgs& args);
Result<commands::Job> export_lookbook_package(const AppHandle& app, const ExportLookbookPackageArgs& args);

}  // namespace command_bodies
