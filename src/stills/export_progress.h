#pragma once
// How the still-image and lookbook exports report progress while they run.

#include <functional>
#include <string_view>

#include "commands/app_handle.h"

// Called with a percentage (0 to 100) and a label, on the thread of the export that borrows it.
// An empty callback means nobody listens: nothing is reported.
using ExportProgressCallback = std::function<void(double pct, std::string_view label)>;

// The callback the export jobs pass: each call sends "export-progress" to every page of the
// application; a failed send is ignored.
ExportProgressCallback export_progress_callback(AppHandle app);

// Calls `progress` when there is one.
void report_progress(const ExportProgressCallback& progress, double pct, std::string_view label);
