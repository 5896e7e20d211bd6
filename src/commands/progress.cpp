#include "commands/progress.h"

// Placeholder until the command layer lands: the real emitter writes the payload JSON.
void emit_export_progress(const AppHandle&, double, std::string_view) {}
