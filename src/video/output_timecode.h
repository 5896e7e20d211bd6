#pragma once
// The timecode an export's output starts at. A timecode reads as a clock: hours, minutes and
// seconds, then the frame within the second, counted at the timecode's own rate (drop-frame
// labels, ";" before the frames, keep such a clock in step with NTSC's 1000/1001 rates). When
// the output is encoded at another rate, the same instant has another frame number.

#include <optional>
#include <string>
#include <string_view>

#include "tools/media_probe.h"

namespace output_timecode {

// The label of the instant that `timecode`, counting at `source_rate`, names, at `output_rate`:
// the clock stays and the frame becomes the output's frame that shows that part of the second
// (50 a second 12:34:56:49 gives 12:34:56:29 at 30). Drop-frame stays only where the output's
// rate is a 1000/1001 one that drop-frame serves (29.97, 59.94), and moves a label that such
// counting skips to the first one it keeps. Text that is not a timecode, a frame number the
// source's rate cannot count, and equal rates give `timecode` back unchanged.
std::string at_rate(std::string_view timecode, media_probe::FrameRate source_rate, media_probe::FrameRate output_rate);

// The source's timecode as the output writes it: moved to `output_rate` when the encode sets a
// rate of its own, unchanged when it keeps the source's (none) or the source's rate is unknown.
std::optional<std::string> from_source(const media_probe::PictureFacts& source,
                                       std::optional<media_probe::FrameRate> output_rate);

}  // namespace output_timecode
