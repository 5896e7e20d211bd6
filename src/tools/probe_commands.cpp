// The bodies of the three probe commands that the page calls on an imported file.

#include "commands/bodies.h"
#include "tools/image_probe.h"
#include "tools/media_probe.h"
#include "tools/media_program.h"

namespace command_bodies {
namespace {

// The ffprobe allow-list first, the input file second: a refused tool is reported even when
// the input is missing too.
Result<void> check_probe_inputs(const std::string& ffprobe, const std::string& input) {
  if (auto allowed = media_program::validate_media_program(ffprobe, media_program::kFfprobeNames); !allowed)
    return allowed;
  return media_program::require_input_file(input);
}

Answer dimensions_answer(const Result<media_probe::MediaDimensions>& dimensions) {
  if (!dimensions) return fail(dimensions.error());
  return media_probe::to_json(*dimensions);
}

}  // namespace

Answer probe_source_video_bitrate(const ProbeSourceBitrateArgs& args) {
  if (auto checked = check_probe_inputs(args.ffprobe_path, args.input_path); !checked) return fail(checked.error());
  auto mbps = media_probe::probe_source_video_bitrate_mbps(args.ffprobe_path, args.input_path);
  if (!mbps) return fail(mbps.error());
  return *mbps;
}

Answer probe_source_video_resolution(const ProbeSourceResolutionArgs& args) {
  if (auto checked = check_probe_inputs(args.ffprobe_path, args.input_path); !checked) return fail(checked.error());
  return dimensions_answer(media_probe::probe_source_video_dimensions(args.ffprobe_path, args.input_path));
}

Answer probe_source_image_dimensions(const ProbeSourceImageArgs& args) {
  if (auto checked = media_program::require_input_file(args.input_path); !checked) return fail(checked.error());
  return dimensions_answer(image_probe::probe_image_dimensions(args.input_path));
}

}  // namespace command_bodies
