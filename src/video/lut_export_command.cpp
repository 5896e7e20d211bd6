// The body of `apply_lut_export`.

#include "commands/bodies.h"
#include "video/lut_export.h"

// Forwards to lut_export::apply_lut_export with the default LutExportSetup.
Result<commands::Job> command_bodies::apply_lut_export(const AppHandle& app, const ApplyLutExportArgs& args) {
  return lut_export::apply_lut_export(app, args);
}
