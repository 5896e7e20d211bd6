#pragma once
// The command `export_lookbook_package`: its checks run on the command's task
// (command_bodies::export_lookbook_package), the export runs as this job. The bodies of
// `probe_pdf_document` and `probe_pdf_pages` live beside it.

#include <string>

#include "commands/args.h"
#include "core/result.h"
#include "stills/export_progress.h"

namespace lookbook_export {

// Reports 2 "Preparando Lookbook Package…", exports, and reports 100 "Listo" on success only.
// `args` holds the quality already clamped by the command.
[[nodiscard]] Result<std::string> export_lookbook_package_job(const ExportLookbookPackageArgs& args,
                                                              const ExportProgressCallback& progress);

}  // namespace lookbook_export
