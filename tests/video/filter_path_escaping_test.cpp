// The quoting of paths inside filter arguments, read back by the real ffmpeg.

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/process.h"
#include "video/transcode_presets.h"

namespace {

namespace fs = std::filesystem;

// The identity at the smallest size ffmpeg's .cube reader accepts.
constexpr std::string_view identity_cube =
    "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// File names ffmpeg's filter parsers would otherwise split, unquote or cut short.
const std::string_view awkward_names[] = {
    "it's a LUT",  "a:b",        "one,two",     "[label]",          R"(back\slash)",
    "  spaced  out", "ñandú é",  "semi;colon",  "key=value",        R"(all ' : , [ ] \ ; = mixed)",
    "''",          R"(\')",      "%s%d",
};

// Runs ffmpeg on one generated frame with the filter chain; the error is ffmpeg's own text.
testing::AssertionResult ffmpeg_accepts_filter(const std::string& filter) {
  auto run = process::run_captured(
      {.program = "ffmpeg",
       .args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                "testsrc2=size=64x64:rate=5:duration=0.4", "-vf", filter, "-f", "null", "-"}});
  if (!run) return testing::AssertionFailure() << run.error();
  if (run->code != 0) return testing::AssertionFailure() << run->err;
  return testing::AssertionSuccess();
}

TEST(FilterPathEscaping, Lut3dOpensTheLutAtEveryAwkwardPath) {
  testing_support::TempDir dir;
  for (std::string_view name : awkward_names) {
    SCOPED_TRACE(name);
    // A folder of its own per case: only the exact path can be the file ffmpeg opens.
    const fs::path lut = testing_support::write_file(
        dir / fmt::format("dir {}", name) / fmt::format("{}.cube", name), identity_cube);
    EXPECT_TRUE(ffmpeg_accepts_filter(
        fmt::format("lut3d=file={}:interp=tetrahedral",
                    transcode_presets::escape_ffmpeg_filter_path(lut.string()))));
  }
}

TEST(FilterPathEscaping, VidstabWritesItsTransformsToTheExactPath) {
  testing_support::TempDir dir;
  for (std::string_view name : awkward_names) {
    SCOPED_TRACE(name);
    const fs::path transforms = dir / fmt::format("{} x.trf", name);
    EXPECT_TRUE(ffmpeg_accepts_filter(
        fmt::format("vidstabdetect=shakiness=5:result={}",
                    transcode_presets::escape_ffmpeg_filter_path(transforms.string()))));
    EXPECT_TRUE(fs::is_regular_file(transforms));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            std::ssize(awkward_names));
}

}  // namespace
