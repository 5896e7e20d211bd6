/*
 * Turns an application handle into the exports' progress callback, and calls a callback only when
 * one is set.
 */
#include "stills/export_progress.h"

#include <utility>

#include "commands/progress.h"

ExportProgressCallback export_progress_callback(AppHandle app) {
  return [app = std::move(app)](double pct, std::string_view label) {
    emit_export_progress(app, pct, label);
  };
}

void report_progress(const ExportProgressCallback& progress, double pct, std::string_view label) {
  if (progress) progress(pct, label);
}
