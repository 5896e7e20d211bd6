#pragma once
// The bodies of the three probe commands that the page calls on an imported file.

#include <cstdint>

#include "commands/args.h"
#include "core/result.h"
#include "tools/media_probe.h"

namespace probe_commands {

// Each checks the ffprobe path against the ffprobe list, then the input file, then probes.
[[nodiscard]] Result<uint32_t> probe_source_video_bitrate(const ProbeSourceBitrateArgs& args);
[[nodiscard]] Result<media_probe::MediaDimensions> probe_source_video_resolution(
    const ProbeSourceResolutionArgs& args);

// Checks the input file, then reads the image header.
[[nodiscard]] Result<media_probe::MediaDimensions> probe_source_image_dimensions(const ProbeSourceImageArgs& args);

}  // namespace probe_commands
