/*
 * Runs the image-export command in two stages: the command body checks the ffmpeg path, that the
 * input exists, that output and input differ and that the output can be written, and returns the
 * first failure at once; only then does it clamp the quality and hand back a job that converts
 * with progress and answers with the output path.
 */
#include "stills/image_export_command.h"

#include <utility>

#include "commands/bodies.h"
#include "core/output_file.h"
#include "stills/image_export.h"
#include "tools/media_program.h"

namespace image_export {

Result<std::string> transcode_image_export_job(const TranscodeImageExportArgs& args,
                                               const ExportProgressCallback& progress) {
  report_progress(progress, 2, "Preparando conversión…");
  auto output = convert_image_export_with_progress(args.ffmpeg_path, args.input_path, args.output_path,
                                                   args.image_format, args.image_quality,
                                                   args.resolution_preset, progress);
  // A failed conversion returns its error as it came, so 100 is never reported for it.
  if (!output) return output;
  report_progress(progress, 100, "Listo");
  return output;
}

}  // namespace image_export

Result<commands::Job> command_bodies::transcode_image_export(const AppHandle& app,
                                                             const TranscodeImageExportArgs& args) {
  if (auto allowed = media_program::validate_media_program(args.ffmpeg_path, media_program::kFfmpegNames);
      !allowed) {
    return fail(std::move(allowed.error()));
  }
  if (auto present = media_program::require_input_file(args.input_path); !present) {
    return fail(std::move(present.error()));
  }
  if (auto apart = core::refuse_output_onto_input(args.input_path, args.output_path); !apart) {
    return fail(std::move(apart.error()));
  }
  if (auto writable = image_export::refuse_unwritable_output(args.output_path, args.image_format); !writable) {
    return fail(std::move(writable.error()));
  }
  // A copy, because the job runs after this call returns and `args` is only a reference; clamping
  // here is what lets the job use the quality as it finds it.
  TranscodeImageExportArgs job_args = args;
  job_args.image_quality = image_export::clamp_quality(args.image_quality);
  return commands::Job([app, job_args = std::move(job_args)]() -> Result<nlohmann::ordered_json> {
    auto output = image_export::transcode_image_export_job(job_args, export_progress_callback(app));
    if (!output) return fail(std::move(output.error()));
    // The output path becomes a JSON string.
    return nlohmann::ordered_json(std::move(*output));
  });
}
