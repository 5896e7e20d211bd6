// Every container and codec that the video screens offer, on a camera-like source (1920×1080,
// audio, timecode track): the written file must play back, not merely exist.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "tools/process.h"
#include "video/lut_export.h"
#include "video/transcode_presets.h"
#include "video/transcode_video_export.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::IsEmpty;

struct Choice {
  std::string_view container;
  std::string_view codec;
  std::string_view codec_name;  // as ffprobe names it
  std::string_view codec_tag;
};

constexpr Choice kChoices[] = {
    {"mov", "h264", "h264", "avc1"},
    {"mov", "hevc", "hevc", "hvc1"},
    {"mp4", "h264", "h264", "avc1"},
    {"mp4", "hevc", "hevc", "hvc1"},
};

// The identity: the colours do not matter here, only what the container ends up holding.
std::string identity_lut() {
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += fmt::format("{} {} {}\n", r, g, b);
  return cube;
}

std::string camera_source() { return testing_support::media_fixture(testing_support::fixture::kCameraMov).string(); }

// What ffmpeg says while decoding the whole file; empty when it plays back cleanly.
std::string decode_errors(const fs::path& file) {
  auto outcome = process::run_captured({"ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}});
  if (!outcome) return outcome.error();
  if (outcome->code != 0 && outcome->err.empty()) return fmt::format("exit code {}", outcome->code);
  return outcome->err;
}

// The timecode of the file's "tmcd" track, or "" when it has none.
std::string timecode_track(const nlohmann::json& probe) {
  for (const nlohmann::json& stream : probe.at("streams")) {
    if (stream.value("codec_tag_string", "") != "tmcd") continue;
    return stream.contains("tags") ? stream.at("tags").value("timecode", "") : "";
  }
  return "";
}

class ExportContainers : public testing::Test {
 protected:
  TempDir temp_;
  std::string source_ = camera_source();
  fs::path lut_ = testing_support::write_file(temp_ / "identity.cube", identity_lut());
};

TEST_F(ExportContainers, LutExportWritesAPlayableFileForEveryChoice) {
  for (const Choice& choice : kChoices) {
    SCOPED_TRACE(fmt::format("{} {}", choice.container, choice.codec));
    testing_support::ProgressRecorder log;
    fs::path output = temp_ / fmt::format("lut-{}.{}", choice.codec, choice.container);
    ApplyLutExportArgs request{.ffmpeg_path = "/usr/bin/ffmpeg",
                               .ffprobe_path = "/usr/bin/ffprobe",
                               .input_path = source_,
                               .output_path = output.string(),
                               .lut_path = lut_.string(),
                               .bitrate_preset = "minima",
                               .container_format = std::string(choice.container),
                               .video_codec = std::string(choice.codec),
                               .resolution_preset = "original",
                               .export_engine = "ffmpeg"};
    auto job = lut_export::apply_lut_export(log.app(), request, {});
    ASSERT_TRUE(job) << job.error();
    auto answer = (*job)();
    ASSERT_TRUE(answer) << answer.error();

    EXPECT_THAT(decode_errors(output), IsEmpty());
    nlohmann::json probe = video_testing::probe_file(output);
    nlohmann::json video = video_testing::first_stream(probe, "video");
    EXPECT_EQ(video.value("codec_name", ""), choice.codec_name);
    EXPECT_EQ(video.value("codec_tag_string", ""), choice.codec_tag);
    EXPECT_EQ(video.value("width", 0), 1920);
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv422p10le");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
    EXPECT_EQ(video.value("color_range", ""), "tv");
    nlohmann::json audio = video_testing::first_stream(probe, "audio");
    EXPECT_EQ(audio.value("codec_name", ""), choice.container == "mov" ? "pcm_s16be" : "aac");
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
    EXPECT_EQ(timecode_track(probe), "01:00:00:00");
  }
}

TEST_F(ExportContainers, TranscodeWritesAPlayableFileForEveryChoice) {
  for (const Choice& choice : kChoices) {
    SCOPED_TRACE(fmt::format("{} {}", choice.container, choice.codec));
    testing_support::ProgressRecorder log;
    fs::path output = temp_ / fmt::format("transcode-{}.{}", choice.codec, choice.container);
    TranscodeVideoExportArgs request{.ffmpeg_path = "/usr/bin/ffmpeg",
                                     .ffprobe_path = "/usr/bin/ffprobe",
                                     .input_path = source_,
                                     .output_path = output.string(),
                                     .bitrate_preset = "minima",
                                     .container_format = std::string(choice.container),
                                     .video_codec = std::string(choice.codec),
                                     .resolution_preset = "original"};
    auto job = transcode_video_export::transcode_video_export(log.app(), request, {});
    ASSERT_TRUE(job) << job.error();
    auto answer = (*job)();
    ASSERT_TRUE(answer) << answer.error();

    EXPECT_THAT(decode_errors(output), IsEmpty());
    nlohmann::json probe = video_testing::probe_file(output);
    nlohmann::json video = video_testing::first_stream(probe, "video");
    EXPECT_EQ(video.value("codec_name", ""), choice.codec_name);
    EXPECT_EQ(video.value("codec_tag_string", ""), choice.codec_tag);
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video_testing::first_stream(probe, "audio").value("codec_name", ""), "aac");
  }
}

// x265 writes its banner and statistics whatever ffmpeg's log level: with the encoder
// arguments of both exports it must stay silent, so a failure's last lines are the failure.
TEST_F(ExportContainers, HevcEncodesWriteNothingToStandardError) {
  const transcode_presets::ArgList encoders[] = {
      transcode_presets::video_encode_args("hevc", "minima", 8),
      video_export::lut_export_software_encode_args("hevc", "minima", 8'000),
      video_export::lut_export_software_encode_args("hevc", "archivo", 50'000),
  };
  for (const auto& encoder : encoders) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(encoder, " ")));
    transcode_presets::ArgList args = transcode_presets::ffmpeg_base_args(source_);
    args.insert(args.end(), {"-map", "0:v:0"});
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-f", "mp4", (temp_ / "quiet.mp4").string()});
    auto outcome = process::run_captured({"ffmpeg", args});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->code, 0);
    EXPECT_THAT(outcome->err, IsEmpty());
  }
}

}  // namespace
