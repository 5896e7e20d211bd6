// The bodies of `get_tintora_export_status` and `compressor_export_available`.

#include "commands/bodies.h"
#include "video/compressor_export.h"

// Both command bodies use the default CompressorSetup: one answers the whole status as JSON, the
// other only whether the export is ready.
command_bodies::Answer command_bodies::get_tintora_export_status(const AppHandle& app) {
  return compressor_export::to_json(compressor_export::tintora_export_status(app));
}

command_bodies::Answer command_bodies::compressor_export_available(const AppHandle& app) {
  return compressor_export::tintora_export_ready(app);
}
