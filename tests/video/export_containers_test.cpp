// Every container and codec that the video screens offer, at resolution "original", on the
// footage editors really have: a camera-like source (1920×1080, audio, timecode track), 29.97
// drop-frame timecode, sizes that 4:2:0 or 4:2:2 cannot hold, a phone clip shown turned, and
// odd sizes stabilized with VidStab. The written file must play back, not merely exist, keep the
// source's timecode exactly and lose at most an odd last column or row.

#include <algorithm>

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
namespace fixture = testing_support::fixture;
using testing_support::TempDir;
using video_testing::decode_errors;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The codecs offered, as ffprobe names them and tags them in both containers.
struct Codec {
  std::string_view codec;
  std::string_view codec_name;
  std::string_view codec_tag;
};

constexpr Codec kCodecs[] = {{"h264", "h264", "avc1"}, {"hevc", "hevc", "hvc1"}};

struct Source {
  std::string_view fixture;
  std::string_view timecode;  // "" for none
  int width;                  // as shown
  int height;
  bool stabilized = false;    // with VidStab
};

// Test listings name the source by its file, and say when it is stabilized.
std::string source_name(const Source& source) {
  std::string_view name = source.fixture.substr(0, source.fixture.find('.'));
  return source.stabilized ? fmt::format("{}_vidstab", name) : std::string(name);
}
void PrintTo(const Source& source, std::ostream* out) { *out << source_name(source); }

const Source kSources[] = {
    {fixture::kCameraMov, "01:00:00:00", 1920, 1080},
    {fixture::kDropFrameMov, fixture::kDropFrameTimecode, 320, 180},
    {fixture::kOddWidthMov, fixture::kOddWidthTimecode, 319, 180},
    {fixture::kOddHeightMov, "", 320, 179},
    {fixture::kOddSizeMov, "", 319, 179},
    // Stored 320×181, shown (and so exported) 181×320.
    {fixture::kTurnedPhoneMov, "", 181, 320},
    // VidStab measures and moves only pictures whose sides are both even.
    {fixture::kOddSizeMov, "", 319, 179, /*stabilized=*/true},
    {fixture::kTurnedPhoneMov, "", 181, 320, /*stabilized=*/true},
};

struct Size {
  int width;
  int height;
};

// "original" keeps the source's size but for the last column or row of an odd side that the
// output's chroma layout halves: the width for 4:2:2, both for 4:2:0, and both for VidStab.
Size expected_original_size(const Source& source, bool halves_height) {
  halves_height = halves_height || source.stabilized;
  return {source.width - source.width % 2, halves_height ? source.height - source.height % 2 : source.height};
}

// The identity: the colours do not matter here, only what the container ends up holding.
std::string identity_lut() {
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += fmt::format("{} {} {}\n", r, g, b);
  return cube;
}

// The page's middle stabilization setting.
constexpr uint32_t kSmoothing = 75, kShakiness = 9, kZoom = 8;

ApplyLutExportArgs lut_request(const std::string& input, const fs::path& output, const fs::path& lut,
                               std::string_view container, std::string_view codec, bool stabilized = false) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input,
          .output_path = output.string(),
          .lut_path = lut.string(),
          .bitrate_preset = "minima",
          .container_format = std::string(container),
          .video_codec = std::string(codec),
          .resolution_preset = "original",
          .export_engine = "ffmpeg",
          .stabilize_enabled = stabilized,
          .stabilize_engine = "vidstab",
          .stabilize_smoothing = kSmoothing,
          .stabilize_shakiness = kShakiness,
          .stabilize_zoom = kZoom};
}

TranscodeVideoExportArgs transcode_request(const std::string& input, const fs::path& output,
                                           std::string_view container, std::string_view codec,
                                           bool stabilized = false) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input,
          .output_path = output.string(),
          .bitrate_preset = "minima",
          .container_format = std::string(container),
          .video_codec = std::string(codec),
          .resolution_preset = "original",
          .stabilize_enabled = stabilized,
          .stabilize_engine = "vidstab",
          .stabilize_smoothing = kSmoothing,
          .stabilize_shakiness = kShakiness,
          .stabilize_zoom = kZoom};
}

// The command's checks, then its job, as the command layer runs them.
Result<nlohmann::ordered_json> run_command(Result<commands::Job> job) {
  if (!job) return fail(job.error());
  return (*job)();
}

// What every export must hold: it plays back, keeps the timecode linked to the picture, has its
// codec and its size.
void expect_playable_with_timecode_and_size(const fs::path& output, const nlohmann::json& probe, const Source& source,
                                            const Codec& codec, Size size) {
  EXPECT_THAT(decode_errors(output), IsEmpty());
  EXPECT_EQ(video_testing::timecodes_of(probe),
            (video_testing::Timecodes{std::string(source.timecode), std::string(source.timecode)}));
  nlohmann::json video = video_testing::first_stream(probe, "video");
  EXPECT_EQ(video.value("codec_name", ""), codec.codec_name);
  EXPECT_EQ(video.value("codec_tag_string", ""), codec.codec_tag);
  EXPECT_EQ(video.value("width", 0), size.width);
  EXPECT_EQ(video.value("height", 0), size.height);
}

// One source in one container, each test encoding both codecs: small enough parts for a busy
// machine running them side by side.
using SourceAndContainer = std::tuple<Source, std::string_view>;

class ExportOfEverySource : public testing::TestWithParam<SourceAndContainer> {
 protected:
  const Source& source_ = std::get<0>(GetParam());
  std::string container_{std::get<1>(GetParam())};
  TempDir temp_;
  std::string input_ = testing_support::media_fixture(source_.fixture).string();
  fs::path lut_ = testing_support::write_file(temp_ / "identity.cube", identity_lut());
};

TEST_P(ExportOfEverySource, LutExportWritesAPlayableFileForEveryCodec) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.codec);
    testing_support::ProgressRecorder log;
    fs::path output = temp_ / fmt::format("lut-{}.{}", codec.codec, container_);
    auto answer =
        run_command(lut_export::apply_lut_export(
            log.app(), lut_request(input_, output, lut_, container_, codec.codec, source_.stabilized)));
    ASSERT_TRUE(answer) << answer.error();

    nlohmann::json probe = video_testing::probe_file(output);
    nlohmann::json video = video_testing::first_stream(probe, "video");
    expect_playable_with_timecode_and_size(output, probe, source_, codec,
                                           expected_original_size(source_, /*halves_height=*/false));
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv422p10le");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
    EXPECT_EQ(video.value("color_range", ""), "tv");
    nlohmann::json audio = video_testing::first_stream(probe, "audio");
    EXPECT_EQ(audio.value("codec_name", ""), container_ == "mov" ? "pcm_s16be" : "aac");
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  }
}

TEST_P(ExportOfEverySource, TranscodeWritesAPlayableFileForEveryCodec) {
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.codec);
    testing_support::ProgressRecorder log;
    fs::path output = temp_ / fmt::format("transcode-{}.{}", codec.codec, container_);
    auto answer = run_command(transcode_video_export::transcode_video_export(
        log.app(), transcode_request(input_, output, container_, codec.codec, source_.stabilized)));
    ASSERT_TRUE(answer) << answer.error();

    nlohmann::json probe = video_testing::probe_file(output);
    nlohmann::json video = video_testing::first_stream(probe, "video");
    expect_playable_with_timecode_and_size(output, probe, source_, codec,
                                           expected_original_size(source_, /*halves_height=*/true));
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(video_testing::first_stream(probe, "audio").value("codec_name", ""), "aac");
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExportOfEverySource,
                         testing::Combine(testing::ValuesIn(kSources), testing::Values("mov", "mp4")),
                         [](const testing::TestParamInfo<SourceAndContainer>& info) {
                           return fmt::format("{}_{}", source_name(std::get<0>(info.param)), std::get<1>(info.param));
                         });

class ExportContainers : public testing::Test {
 protected:
  TempDir temp_;
  fs::path lut_ = testing_support::write_file(temp_ / "identity.cube", identity_lut());
};

// A file without a picture is refused by the encode in ffmpeg's words, and nothing is written.
TEST_F(ExportContainers, AFileWithoutVideoIsRefusedAndNothingIsWritten) {
  std::string sound = testing_support::media_fixture(fixture::kAudioOnly).string();
  for (std::string_view container : {"mov", "mp4"}) {
    SCOPED_TRACE(container);
    testing_support::ProgressRecorder log;
    const Result<nlohmann::ordered_json> answers[] = {
        run_command(lut_export::apply_lut_export(
            log.app(), lut_request(sound, temp_ / fmt::format("lut.{}", container), lut_, container, "h264"))),
        run_command(transcode_video_export::transcode_video_export(
            log.app(), transcode_request(sound, temp_ / fmt::format("transcode.{}", container), container, "h264"))),
    };
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), StartsWith("FFmpeg falló al exportar:\n"));
      EXPECT_THAT(answer.error(), HasSubstr("Stream map '0:v:0' matches no streams"));
    }
  }
  // Not even the hidden name that ffmpeg writes to before the output is in place.
  std::vector<fs::path> left(fs::directory_iterator(temp_.path()), fs::directory_iterator());
  EXPECT_THAT(left, testing::ElementsAre(lut_));
}

// The web preset encodes at 30 frames per second: the output's timecode, read back from the
// written file, names the instant the source's did, counted at 30. One export each: a whole
// encode, which a busy machine makes slow.
struct WebRateCase {
  std::string_view fixture;
  std::string_view timecode;
  std::string_view kind;  // "lut" or "transcode"
};

void PrintTo(const WebRateCase& c, std::ostream* out) { *out << c.fixture << ' ' << c.kind; }

class WebRateTimecode : public ExportContainers, public testing::WithParamInterface<WebRateCase> {};

TEST_P(WebRateTimecode, TheWebPresetWritesTheTimecodeOfTheSameInstantAt30Fps) {
  const WebRateCase& c = GetParam();
  std::string input = testing_support::media_fixture(c.fixture).string();
  testing_support::ProgressRecorder log;
  fs::path output = temp_ / fmt::format("web-{}-{}.mp4", c.kind, c.fixture);
  Result<nlohmann::ordered_json> answer;
  if (c.kind == "lut") {
    ApplyLutExportArgs request = lut_request(input, output, lut_, "mp4", "h264");
    request.resolution_preset = "web";
    answer = run_command(lut_export::apply_lut_export(log.app(), request));
  } else {
    TranscodeVideoExportArgs request = transcode_request(input, output, "mp4", "h264");
    request.resolution_preset = "web";
    answer = run_command(transcode_video_export::transcode_video_export(log.app(), request));
  }
  ASSERT_TRUE(answer) << answer.error();
  nlohmann::json probe = video_testing::probe_file(output);
  EXPECT_EQ(video_testing::first_stream(probe, "video").value("r_frame_rate", ""), "30/1");
  EXPECT_EQ(video_testing::timecodes_of(probe),
            (video_testing::Timecodes{std::string(c.timecode), std::string(c.timecode)}));
}

// Each source, through both exports.
std::vector<WebRateCase> web_rate_cases() {
  struct Source {
    std::string_view fixture;
    std::string_view timecode;
  };
  const Source sources[] = {
      {fixture::kFiftyMov, "12:34:56:29"},         // 49/50 s after 12:34:56
      {fixture::kFiftyCount25Mov, "12:34:56:28"},  // 24/25 s: the track counts 25 a second beside 50p
      {fixture::kDropFrameMov, "01:00:00:00"},     // 30 fps counts every frame: no drop-frame
      {fixture::kFiftyMkv, "12:34:56:29"},         // Matroska's tag, "TIMECODE"
  };
  std::vector<WebRateCase> cases;
  for (const Source& source : sources)
    for (std::string_view kind : {"lut", "transcode"}) cases.push_back({source.fixture, source.timecode, kind});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, WebRateTimecode, testing::ValuesIn(web_rate_cases()),
                         [](const testing::TestParamInfo<WebRateCase>& info) {
                           std::string name = fmt::format("{}_{}", info.param.fixture, info.param.kind);
                           std::ranges::replace(name, '.', '_');
                           return name;
                         });

// x265 writes its banner and statistics whatever ffmpeg's log level: with the encoder
// arguments of both exports it must stay silent, so a failure's last lines are the failure.
TEST_F(ExportContainers, HevcEncodesWriteNothingToStandardError) {
  std::string source = testing_support::media_fixture(fixture::kCameraMov).string();
  const transcode_presets::ArgList encoders[] = {
      transcode_presets::video_encode_args("hevc", "minima", 8),
      video_export::lut_export_software_encode_args("hevc", "minima", 8'000),
      video_export::lut_export_software_encode_args("hevc", "archivo", 50'000),
  };
  for (const auto& encoder : encoders) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(encoder, " ")));
    transcode_presets::ArgList args = transcode_presets::ffmpeg_base_args(source);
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
