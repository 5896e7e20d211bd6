#pragma once
#include <string_view>

#include "commands/app_handle.h"

// Sends "export-progress" with {"pct":…,"label":…} to every page. Callable from any thread;
// a failed send is ignored.
void emit_export_progress(const AppHandle& app, double pct, std::string_view label);
