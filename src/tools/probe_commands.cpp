#include "tools/probe_commands.h"

#include "tools/image_probe.h"
#include "tools/media_program.h"

namespace probe_commands {
namespace {

// The ffprobe allow-list first, the input file second: a refused tool is reported even when
// the input is missing too.
Result<void> check_probe_inputs(const std::string& ffprobe, const std::string& input) {
  if (auto allowed = media_program::validate_media_program(ffprobe, media_program::kFfprobeNames); !allowed)
    return allowed;
  return media_program::require_input_file(input);
}

}  // namespace

Result<uint32_t> probe_source_video_bitrate(const ProbeSourceBitrateArgs& args) {
  if (auto checked = check_probe_inputs(args.ffprobe_path, args.input_path); !checked) return fail(checked.error());
  return media_probe::probe_source_video_bitrate_mbps(args.ffprobe_path, args.input_path);
}

Result<media_probe::MediaDimensions> probe_source_video_resolution(const ProbeSourceResolutionArgs& args) {
  if (auto checked = check_probe_inputs(args.ffprobe_path, args.input_path); !checked) return fail(checked.error());
  return media_probe::probe_source_video_dimensions(args.ffprobe_path, args.input_path);
}

Result<media_probe::MediaDimensions> probe_source_image_dimensions(const ProbeSourceImageArgs& args) {
  if (auto checked = media_program::require_input_file(args.input_path); !checked) return fail(checked.error());
  return image_probe::probe_image_dimensions(args.input_path);
}

}  // namespace probe_commands
