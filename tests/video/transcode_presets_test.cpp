/*
 * Checks the ffmpeg argument lists built for a transcode: input, codec, rate control, muxer, MOV
 * tagging, x265 logging and LUT filter paths. It also checks the preset-to-bitrate table and shows
 * that export bitrate resolution asks ffprobe only for the original preset. Most tests walk a
 * table of cases under SCOPED_TRACE, so a failing row reports its own inputs. The last test needs
 * a generated media fixture and a runnable ffprobe.
 */
#include "video/transcode_presets.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "tools/media_probe.h"

namespace {

using transcode_presets::ArgList;
using ::testing::ElementsAre;

TEST(TranscodePresets, BaseArgsEndWithTheInputAsGiven) {
  EXPECT_EQ(transcode_presets::ffmpeg_base_args("/media/clip one.mov"),
            (ArgList{"-hide_banner", "-loglevel", "error", "-y", "-i", "/media/clip one.mov"}));
  // A bare "-" gets a "./" prefix, so ffmpeg reads it as a file name and not as its standard-input
  // marker.
  EXPECT_EQ(transcode_presets::ffmpeg_base_args("-").back(), "./-");
}

TEST(TranscodePresets, H264FamilyIsRecognisedInAnyCase) {
  struct Case {
    std::string_view codec;
    bool h264;
  };
  // Matching ignores letter case but not extra text, so "h264 " with a trailing space and "avc1"
  // are not H.264, while "x264" and "LibX264" are.
  const Case cases[] = {{"h264", true},  {"H264", true},   {"AVC", true},  {"x264", true},
                        {"LibX264", true}, {"hevc", false}, {"h265", false}, {"x265", false},
                        {"", false},     {"h264 ", false}, {"avc1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    EXPECT_EQ(transcode_presets::is_h264_codec(c.codec), c.h264);
  }
}

TEST(TranscodePresets, CodecArgsTagHevcAsHvc1) {
  EXPECT_EQ(transcode_presets::video_codec_args("H264", "fast"),
            (ArgList{"-c:v", "libx264", "-preset", "fast"}));
  // Any codec outside the H.264 family, the empty string included, selects libx265. That brings
  // the hvc1 tag and the error-only x265 log level with it.
  EXPECT_EQ(transcode_presets::video_codec_args("", "slow"),
            (ArgList{"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "slow", "-x265-params", "log-level=error"}));
}

TEST(TranscodePresets, EncodeArgsFollowThePreset) {
  struct Case {
    std::string_view codec;
    std::string_view preset;
    uint32_t mbps;
    ArgList expected;
  };
  // Rate control depends on the preset. "archivo" switches to CRF at the slow preset, 16 for x264
  // and 18 for x265. "minima" stays at 8M whatever rate is passed. Every other row uses the rate
  // given at the medium preset, with the buffer doubled, so 35 gives 70M.
  const Case cases[] = {
      {"h264", "archivo", 50, {"-c:v", "libx264", "-preset", "slow", "-crf", "16"}},
      {"hevc", "archivo", 50, {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "slow", "-x265-params", "log-level=error", "-crf", "18"}},
      {"h264",
       "minima",
       50,
       {"-c:v", "libx264", "-preset", "medium", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "16M"}},
      {"x265",
       "minima",
       80,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "medium", "-x265-params", "log-level=error", "-b:v", "8M", "-maxrate", "8M",
        "-bufsize", "16M"}},
      {"hevc",
       "alta",
       80,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "medium", "-x265-params", "log-level=error", "-b:v", "80M", "-maxrate", "80M",
        "-bufsize", "160M"}},
      // Presets are exact: other letter cases take the rate passed in.
      {"h264",
       "ARCHIVO",
       35,
       {"-c:v", "libx264", "-preset", "medium", "-b:v", "35M", "-maxrate", "35M", "-bufsize", "70M"}},
      {"AVC",
       "Minima",
       25,
       {"-c:v", "libx264", "-preset", "medium", "-b:v", "25M", "-maxrate", "25M", "-bufsize", "50M"}},
      // The buffer is twice the rate even where twice the rate no longer fits in 32 bits.
      {"h264",
       "original",
       4'294'967'295u,
       {"-c:v", "libx264", "-preset", "medium", "-b:v", "4294967295M", "-maxrate", "4294967295M",
        "-bufsize", "8589934590M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.codec, c.preset, c.mbps));
    EXPECT_EQ(transcode_presets::video_encode_args(c.codec, c.preset, c.mbps), c.expected);
  }
}

TEST(TranscodePresets, MuxerArgsPutMp4IndexFirst) {
  // Only MOV, in any letter case, gets its own muxer. Every other container, mkv and the empty
  // string included, becomes MP4 with faststart.
  EXPECT_THAT(transcode_presets::muxer_args("MOV"), ElementsAre("-f", "mov"));
  for (std::string_view container : {"mp4", "MP4", "mkv", ""}) {
    SCOPED_TRACE(container);
    EXPECT_THAT(transcode_presets::muxer_args(container),
                ElementsAre("-f", "mp4", "-movflags", "+faststart"));
  }
}

TEST(TranscodePresets, H264InMovKeepsItsTagAndX265LogsErrorsOnly) {
  // The unofficial flag is added only for an H.264-family codec in a MOV container. The container
  // name is matched in any letter case.
  EXPECT_THAT(transcode_presets::h264_mov_tag_args("MOV", "AVC"), ElementsAre("-f_strict", "unofficial"));
  EXPECT_TRUE(transcode_presets::h264_mov_tag_args("mov", "hevc").empty());
  EXPECT_TRUE(transcode_presets::h264_mov_tag_args("mp4", "h264").empty());
  // Existing x265 params are kept, and the log level is appended after a ':' separator.
  EXPECT_THAT(transcode_presets::x265_params(""), ElementsAre("-x265-params", "log-level=error"));
  EXPECT_THAT(transcode_presets::x265_params("ref=2:bframes=2"),
              ElementsAre("-x265-params", "ref=2:bframes=2:log-level=error"));
}

TEST(TranscodePresets, StaticBitrateTable) {
  struct Case {
    std::string_view preset;
    uint32_t mbps;
  };
  // Preset names must match exactly, so "Alta" and the empty string fall back to 50 like any
  // unknown name.
  const Case cases[] = {{"muy_alta", 100}, {"alta", 80},      {"50mbps", 50},   {"media", 35},
                        {"moderada", 25},  {"baja", 15},      {"minima", 8},    {"cincuenta", 50},
                        {"droplet", 50},   {"archivo", 50},   {"original", 50}, {"Alta", 50},
                        {"", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(transcode_presets::static_bitrate_mbps_for_preset(c.preset), c.mbps);
  }
}

TEST(TranscodePresets, FilterPathEscapingOfEachSpecialCharacter) {
  struct Case {
    std::string_view path;
    std::string_view escaped;
  };
  // The path is wrapped in single quotes. A quote inside becomes '\'' and ':' or '\' gets a
  // backslash. Commas, brackets, ';', '=', spaces and non-ASCII letters pass through untouched.
  const Case cases[] = {
      {"/Luts/plain.cube", "'/Luts/plain.cube'"},
      {"/Luts/a b,c[d];e=f é.cube", "'/Luts/a b,c[d];e=f é.cube'"},
      {"/Luts/it's a LUT.cube", R"('/Luts/it\'\''s a LUT.cube')"},
      {"/Luts/a:b.cube", R"('/Luts/a\:b.cube')"},
      {R"(C:\Luts\x.cube)", R"('C\:\\Luts\\x.cube')"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(transcode_presets::escape_ffmpeg_filter_path(c.path), c.escaped);
  }
}

}  // namespace

namespace {

TEST(TranscodePresets, OnlyTheOriginalPresetAsksFfprobe) {
  // Any attempt to run this program fails, so a result other than a probe error shows that ffprobe
  // was never asked.
  const std::string unrunnable = "/nowhere/ffprobe";
  const std::string clip = testing_support::media_fixture(testing_support::fixture::kClip).string();
  struct Case {
    std::string_view preset;
    uint32_t mbps;
    uint32_t kbps;
  };
  // Every kbps figure is the Mbps figure times 1,000. "Original" with a capital letter is not the
  // probing preset and takes the table's 50.
  const Case fixed[] = {{"muy_alta", 100, 100'000}, {"alta", 80, 80'000},   {"media", 35, 35'000},
                        {"moderada", 25, 25'000},   {"baja", 15, 15'000},   {"minima", 8, 8'000},
                        {"cincuenta", 50, 50'000},  {"droplet", 50, 50'000}, {"archivo", 50, 50'000},
                        {"Original", 50, 50'000}};
  for (const Case& c : fixed) {
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(transcode_presets::resolve_export_bitrate_mbps(unrunnable, clip, c.preset), c.mbps);
    EXPECT_EQ(transcode_presets::resolve_export_bitrate_kbps(unrunnable, clip, c.preset), c.kbps);
  }

  // The generated clip's video runs well below 1 Mbps: whole Mbps round up to 1, kbps to 1,000.
  EXPECT_EQ(transcode_presets::resolve_export_bitrate_mbps("ffprobe", clip, "original"), 1u);
  EXPECT_EQ(transcode_presets::resolve_export_bitrate_kbps("ffprobe", clip, "original"), 1'000u);

  // With an unrunnable ffprobe, both resolvers return the probe's own failure unchanged for
  // "original".
  const auto probe_error = media_probe::probe_source_video_bitrate_mbps(unrunnable, clip);
  ASSERT_FALSE(probe_error);
  EXPECT_EQ(transcode_presets::resolve_export_bitrate_mbps(unrunnable, clip, "original"),
            probe_error);
  EXPECT_EQ(transcode_presets::resolve_export_bitrate_kbps(unrunnable, clip, "original"),
            probe_error);
}

}  // namespace
