#include "video/output_timecode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using media_probe::FrameRate;

constexpr FrameRate k2398{24000, 1001};
constexpr FrameRate k25{25, 1};
constexpr FrameRate k2997{30000, 1001};
constexpr FrameRate k30{30, 1};
constexpr FrameRate k50{50, 1};
constexpr FrameRate k5994{60000, 1001};
constexpr FrameRate k120{120, 1};

TEST(OutputTimecode, TheSameInstantAtTheOutputsRate) {
  struct Case {
    std::string_view timecode;
    FrameRate source;
    FrameRate output;
    std::string_view answer;
  };
  const Case cases[] = {
      // 49/50 s and 48/50 s lie in the 30 fps frames 29 and 28.
      {"12:34:56:49", k50, k30, "12:34:56:29"},
      {"12:34:56:48", k50, k30, "12:34:56:28"},
      {"12:34:56:00", k50, k30, "12:34:56:00"},
      {"01:00:00:24", k25, k30, "01:00:00:28"},
      {"01:00:00:23", k2398, k30, "01:00:00:28"},
      {"01:00:00:29", k30, k120, "01:00:00:116"},
      {"25:00:00:49", k50, k30, "25:00:00:29"},  // hours past a day stay as written
      // A rate that does not change keeps the text exactly, drop-frame included.
      {"01:00:00;00", k2997, k2997, "01:00:00;00"},
      {"12:34:56:49", k50, k50, "12:34:56:49"},
      // NTSC rates count 30 or 60 a second like the whole rates: the clock reads the same.
      {"10:00:00:29", k2997, k30, "10:00:00:29"},
      // 30 fps has no drop-frame: the labels of a drop-frame source become plain ones.
      {"01:00:00;00", k2997, k30, "01:00:00:00"},
      {"00:01:00;02", k2997, k30, "00:01:00:02"},
      {"01:02:03;59", k5994, k30, "01:02:03:29"},
      // Drop-frame stays between the rates it serves, ";" or "." as the source wrote it.
      {"00:01:00;04", k5994, k2997, "00:01:00;02"},
      {"00:01:00;05", k5994, k2997, "00:01:00;02"},
      {"00:01:00;02", k2997, k5994, "00:01:00;04"},
      {"00:10:00;00", k2997, k5994, "00:10:00;00"},  // each tenth minute keeps its first labels
      {"01:00:00.10", k2997, k5994, "01:00:00.20"},
      // A label that drop-frame skips becomes the first one the minute keeps.
      {"00:01:00;00", k2997, k5994, "00:01:00;04"},
      // A plain source stays plain at a drop-frame rate.
      {"00:01:00:00", k50, k2997, "00:01:00:00"},
      // Nothing to move: not a timecode, or a frame the source's rate does not count.
      {"12:34:56:50", k50, k30, "12:34:56:50"},
      {"12:34:56", k50, k30, "12:34:56"},
      {"-01:00:00:00", k50, k30, "-01:00:00:00"},
      {"12:34:5x:49", k50, k30, "12:34:5x:49"},
      {"", k50, k30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}/{} -> {}/{}", c.timecode, c.source.num, c.source.den, c.output.num, c.output.den));
    EXPECT_EQ(output_timecode::at_rate(c.timecode, c.source, c.output), c.answer);
  }
}

TEST(OutputTimecode, MovesTheSourcesTimecodeOnlyWhenTheEncodeSetsARate) {
  media_probe::PictureFacts fifty{.timecode = "12:34:56:49", .timecode_rate = k50};
  EXPECT_EQ(output_timecode::from_source(fifty, k30), "12:34:56:29");
  EXPECT_EQ(output_timecode::from_source(fifty, std::nullopt), "12:34:56:49");
  media_probe::PictureFacts unknown_rate{.timecode = "12:34:56:49"};
  EXPECT_EQ(output_timecode::from_source(unknown_rate, k30), "12:34:56:49");
  EXPECT_EQ(output_timecode::from_source(media_probe::PictureFacts{}, k30), std::nullopt);
}

}  // namespace
