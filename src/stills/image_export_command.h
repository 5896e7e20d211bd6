#pragma once
// The command `transcode_image_export`: its checks run on the command's task
// (command_bodies::transcode_image_export), the conversion runs as this job.

#include <string>

#include "commands/args.h"
#include "core/result.h"
#include "stills/export_progress.h"

namespace image_export {

// Reports 2 "Preparando conversión…", converts, and reports 100 "Listo" on success only.
// `args` holds the quality already clamped by the command.
[[nodiscard]] Result<std::string> transcode_image_export_job(const TranscodeImageExportArgs& args,
                                                             const ExportProgressCallback& progress);

}  // namespace image_export
