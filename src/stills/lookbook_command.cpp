/*
 * Holds three command bodies for PDF lookbooks. The two probes answer at once: they check that the
 * input exists and return the probe as JSON. The package export checks the input, that the output
 * is not the input and that the zip can be written, clamps the quality, and returns a job that
 * exports with progress and answers with the output path.
 */
#include "stills/lookbook_command.h"

#include <utility>

#include "commands/bodies.h"
#include "core/output_file.h"
#include "stills/image_export.h"
#include "stills/lookbook_export.h"
#include "stills/lookbook_package.h"
#include "stills/lookbook_pdf.h"
#include "tools/media_program.h"

namespace lookbook_export {

Result<std::string> export_lookbook_package_job(const ExportLookbookPackageArgs& args,
                                                const ExportProgressCallback& progress) {
  report_progress(progress, 2, "Preparando Lookbook Package…");
  Result<std::string> output = export_lookbook_package_with_progress(
      args.input_path, args.output_path, args.image_quality, args.use_original_images, progress);
  // On failure the error goes back unchanged and 100 is never reported.
  if (!output) return output;
  report_progress(progress, 100, "Listo");
  return output;
}

}  // namespace lookbook_export

command_bodies::Answer command_bodies::probe_pdf_document(const ProbePdfPagesArgs& args) {
  if (auto input = media_program::require_input_file(args.input_path); !input) {
    return fail(std::move(input.error()));
  }
  auto probe = lookbook_export::probe_pdf_document(args.input_path);
  if (!probe) return fail(std::move(probe.error()));
  return lookbook_export::to_json(*probe);
}

// The pages result is handed to nlohmann::ordered_json directly, not through
// lookbook_export::to_json like the document probe.
command_bodies::Answer command_bodies::probe_pdf_pages(const ProbePdfPagesArgs& args) {
  if (auto input = media_program::require_input_file(args.input_path); !input) {
    return fail(std::move(input.error()));
  }
  auto pages = lookbook_export::probe_pdf_pages(args.input_path);
  if (!pages) return fail(std::move(pages.error()));
  return nlohmann::ordered_json(*pages);
}

// Only the input is checked here: the Poppler tools are looked up by the job, and no ffmpeg
// is involved.
Result<commands::Job> command_bodies::export_lookbook_package(const AppHandle& app,
                                                              const ExportLookbookPackageArgs& args) {
  if (auto input = media_program::require_input_file(args.input_path); !input) {
    return fail(std::move(input.error()));
  }
  if (auto apart = core::refuse_output_onto_input(args.input_path, args.output_path); !apart) {
    return fail(std::move(apart.error()));
  }
  if (auto writable = lookbook_export::refuse_unwritable_zip(args.output_path); !writable) {
    return fail(std::move(writable.error()));
  }
  // A copy with the clamped quality, captured by value because the job outlives this call and its
  // reference arguments.
  ExportLookbookPackageArgs job_args = args;
  job_args.image_quality = image_export::clamp_quality(args.image_quality);
  return commands::Job([app, job_args = std::move(job_args)]() -> Result<nlohmann::ordered_json> {
    auto output = lookbook_export::export_lookbook_package_job(job_args, export_progress_callback(app));
    // The job's answer is the output path as a JSON string, or the export's error.
    if (!output) return fail(std::move(output.error()));
    return nlohmann::ordered_json(std::move(*output));
  });
}
