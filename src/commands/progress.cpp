#include "commands/progress.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

void emit_export_progress(const AppHandle& app, double pct, std::string_view label) {
  if (!app.emit) return;
  nlohmann::ordered_json payload = {{"pct", pct}, {"label", std::string(label)}};
  try {
    app.emit("export-progress", core::json_compact(payload));
  } catch (...) {
    // A failed send changes nothing for the job that reports its progress.
  }
}
