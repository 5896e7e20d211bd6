#include "tools/media_probe.h"

#include <unistd.h>

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace media_probe;
using testing_support::media_fixture;
using testing_support::TempDir;
namespace fixture = testing_support::fixture;

const std::string kFfprobe = "ffprobe";

std::string fixture_path(std::string_view name) { return media_fixture(name).string(); }

// Real ffprobe on generated files.

TEST(StreamPresence, ListsStreamsOfEachKind) {
  struct Case {
    std::string_view fixture;
    bool audio;
    bool video;
  };
  const Case cases[] = {
      {fixture::kTwoAudio, true, true},
      {fixture::kVideoOnly, false, true},
      {fixture::kAudioOnly, true, false},
      {fixture::kDamaged, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(input_has_audio(kFfprobe, fixture_path(c.fixture)), c.audio);
    EXPECT_EQ(input_has_video(kFfprobe, fixture_path(c.fixture)), c.video);
  }
  EXPECT_FALSE(input_has_audio("/nowhere/ffprobe", fixture_path(fixture::kClip)));
}

TEST(ProbeDuration, ReadsTheRealClipAndRefusesADamagedFile) {
  auto seconds = probe_duration_sec(kFfprobe, fixture_path(fixture::kClip));
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_NEAR(*seconds, 1.0, 0.1);

  auto damaged = probe_duration_sec(kFfprobe, fixture_path(fixture::kDamaged));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.");

  auto missing = probe_duration_sec("/nowhere/ffprobe", fixture_path(fixture::kClip));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ffprobe spawn failed: No such file or directory (os error 2)");
}

TEST(ProbeColorTags, ReadsTaggedStreamsAndDropsUnknownOnes) {
  StreamColorTags tagged = probe_stream_color_tags(kFfprobe, fixture_path(fixture::kColorTagged));
  EXPECT_EQ(tagged.color_primaries, "bt709");
  EXPECT_EQ(tagged.color_transfer, "bt709");
  EXPECT_EQ(tagged.color_space, "bt709");
  EXPECT_EQ(tagged.color_range, "tv");

  // ffprobe prints "unknown" for every entry of an untagged stream.
  StreamColorTags untagged = probe_stream_color_tags(kFfprobe, fixture_path(fixture::kClip));
  EXPECT_FALSE(untagged.color_primaries);
  EXPECT_FALSE(untagged.color_transfer);
  EXPECT_FALSE(untagged.color_space);
  EXPECT_FALSE(untagged.color_range);
}

TEST(ProbeVideoDimensions, ReadsTheFrameSizeOrNamesTheMissingSide) {
  auto size = probe_source_video_dimensions(kFfprobe, fixture_path(fixture::kClip));
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 320u);
  EXPECT_EQ(size->height, 180u);

  auto no_video = probe_source_video_dimensions(kFfprobe, fixture_path(fixture::kAudioOnly));
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error(), "No se pudo detectar el ancho del vídeo de entrada.");
}

// A phone stores the picture lying down and notes the turn in a display matrix: the page offers
// the size the clip is shown (and exported) at, as for photos.
TEST(ProbeVideoDimensions, AClipTurnedByAQuarterAnswersItsSidesSwapped) {
  auto turned = probe_source_video_dimensions(kFfprobe, fixture_path(fixture::kTurnedPhoneMov));
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->width, 181u);
  EXPECT_EQ(turned->height, 320u);

  struct Case {
    int degrees;
    uint32_t width, height;
  };
  const Case cases[] = {{270, 181, 320}, {-90, 181, 320}, {180, 320, 181}, {0, 320, 181}};
  TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    std::string copy = (folder / fmt::format("turned{}.mov", c.degrees)).string();
    testing_support::run_ffmpeg({"-i", fixture_path(fixture::kTurnedPhoneMov), "-map", "0", "-c", "copy",
                                 "-metadata:s:v", fmt::format("rotate={}", c.degrees), copy});
    auto size = probe_source_video_dimensions(kFfprobe, copy);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
    PictureFacts facts = probe_picture_facts(kFfprobe, copy);
    ASSERT_TRUE(facts.size);
    EXPECT_EQ(facts.size->width, c.width);
    EXPECT_EQ(facts.size->height, c.height);
  }
}

TEST(ProbePictureFacts, ReadsTheSizeAndTheTimecodeTheSourceStartsAt) {
  struct Case {
    std::string_view name;
    std::optional<MediaDimensions> size;
    std::optional<std::string> timecode;
    std::optional<FrameRate> timecode_rate;
  };
  // MOV: the picture's, linked to its track; drop-frame keeps its ";". The rate is the track's,
  // which need not be the picture's. A turned clip has the size it is shown at.
  const Case cases[] = {
      {fixture::kTimecodeMov, MediaDimensions{320, 180}, "01:00:00:00", FrameRate{25, 1}},
      {fixture::kDropFrameMov, MediaDimensions{320, 180}, std::string(fixture::kDropFrameTimecode),
       FrameRate{30000, 1001}},
      {fixture::kFiftyMov, MediaDimensions{320, 180}, std::string(fixture::kFiftyTimecode), FrameRate{50, 1}},
      {fixture::kFiftyCount25Mov, MediaDimensions{320, 180}, std::string(fixture::kFiftyCount25Timecode),
       FrameRate{25, 1}},
      {fixture::kOddSizeMov, MediaDimensions{319, 179}, std::nullopt, std::nullopt},
      {fixture::kTurnedPhoneMov, MediaDimensions{181, 320}, std::nullopt, std::nullopt},
      {fixture::kAudioOnly, std::nullopt, std::nullopt, std::nullopt},
      {fixture::kDamaged, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureFacts facts = probe_picture_facts("ffprobe", media_fixture(c.name).string());
    ASSERT_EQ(facts.size.has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ(facts.size->width, c.size->width);
      EXPECT_EQ(facts.size->height, c.size->height);
    }
    EXPECT_EQ(facts.timecode, c.timecode);
    EXPECT_EQ(facts.timecode_rate, c.timecode_rate);
  }
  // MXF keeps the timecode for the whole file; it counts at the picture's rate.
  TempDir folder;
  std::string mxf = (folder / "ntsc.mxf").string();
  testing_support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30000/1001:duration=0.1", "-c:v",
                               "mpeg2video", "-timecode", "10:00:00;00", mxf});
  PictureFacts ntsc = probe_picture_facts("ffprobe", mxf);
  EXPECT_EQ(ntsc.timecode, "10:00:00;00");
  EXPECT_EQ(ntsc.timecode_rate, (FrameRate{30000, 1001}));
  PictureFacts none = probe_picture_facts("/nowhere/ffprobe", media_fixture(fixture::kTimecodeMov).string());
  EXPECT_FALSE(none.size);
  EXPECT_FALSE(none.timecode);
}

TEST(ProbeVideoBitrate, AnswersTheRealClipsStreamBitrateAndTheDurationErrorForADamagedFile) {
  auto stream_bps = probe_stream_bitrate_bps(kFfprobe, fixture_path(fixture::kClip), "v:0");
  ASSERT_TRUE(stream_bps);
  auto mbps = probe_source_video_bitrate_mbps(kFfprobe, fixture_path(fixture::kClip));
  ASSERT_TRUE(mbps) << mbps.error();
  EXPECT_EQ(*mbps, bits_to_whole_mbps(*stream_bps));

  auto damaged = probe_source_video_bitrate_mbps(kFfprobe, fixture_path(fixture::kDamaged));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("No se pudo leer la duración del vídeo")) << damaged.error();
}

TEST(ProbeInputPath, ARelativePathBeginningWithADashIsReadAsAFile) {
  TempDir dir;
  std::filesystem::copy_file(media_fixture(fixture::kClip), dir / "-i.mp4");
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  bool has_audio = input_has_audio(kFfprobe, "-i.mp4");
  auto size = probe_source_video_dimensions(kFfprobe, "-i.mp4");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(has_audio);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 320u);
}

// A fake ffprobe for numbers the real one never prints for a generated clip. It logs each
// call's arguments and prints the file answers/<-show_entries value>@<-select_streams value>.
class FakeFfprobe {
 public:
  FakeFfprobe() {
    testing_support::write_script(path(), R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls.log"
entries=; streams=
while [ $# -gt 0 ]; do
  case "$1" in
    -show_entries) entries=$2; shift ;;
    -select_streams) streams=$2; shift ;;
  esac
  shift
done
answer="$dir/answers/$entries@$streams"
if [ -f "$answer.exit" ]; then exit "$(cat "$answer.exit")"; fi
if [ -f "$answer" ]; then cat "$answer"; fi
exit 0
)sh");
  }

  std::string path() const { return (dir_ / "ffprobe").string(); }
  void answer(const std::string& key, std::string_view text) { testing_support::write_file(dir_ / "answers" / key, text); }
  void exit_with(const std::string& key, int code) {
    testing_support::write_file(dir_ / "answers" / (key + ".exit"), std::to_string(code));
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string log = testing_support::read_file(dir_ / "calls.log");
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find('\n', start);
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  TempDir dir_;
};

const std::string kInput = "/media/in.mov";
const std::string kVideoBitrate = "stream=bit_rate@v:0";
const std::string kAudioBitrate = "stream=bit_rate@a:0";
const std::string kContainerBitrate = "format=bit_rate@";
const std::string kContainerDuration = "format=duration@";
const std::string kStreamDuration = "stream=duration@v:0";
const std::string kContainerSize = "format=size@";

TEST(ProbeVideoBitrate, FollowsTheFallbackChain) {
  const std::string no_bitrate = "No se pudo detectar el bitrate del vídeo de entrada. Elige un preset fijo (p. ej. 50 Mbps).";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> answers;
    std::string answer;  // the Mbps as digits, or the error text
    size_t runs;
  };
  const Case cases[] = {
      {"stream 0 gives 1", {{kVideoBitrate, "0\n"}}, "1", 1},
      {"ceiling above", {{kVideoBitrate, "50000001\n"}}, "51", 1},
      {"exact", {{kVideoBitrate, "50000000\n"}}, "50", 1},
      {"container minus audio",
       {{kVideoBitrate, "N/A\n"}, {kAudioBitrate, "320000\n"}, {kContainerBitrate, "48320000\n"}}, "48", 3},
      {"container equal to audio falls through to size",
       {{kAudioBitrate, "320000\n"}, {kContainerBitrate, "320000\n"}, {kContainerDuration, "10.000000\n"},
        {kContainerSize, "62820000\n"}},
       "50", 5},
      {"size and duration alone",
       {{kContainerDuration, "10\n"}, {kContainerSize, "62500000\n"}}, "50", 5},
      {"stream duration when the container has none",
       {{kContainerDuration, "N/A\n"}, {kStreamDuration, "12.5\n"}, {kContainerSize, "12500000\n"}}, "8", 6},
      {"no size", {{kContainerDuration, "10\n"}}, no_bitrate, 5},
      {"total not above audio",
       {{kAudioBitrate, "320000\n"}, {kContainerDuration, "10\n"}, {kContainerSize, "400000\n"}}, no_bitrate, 5},
      {"no duration",
       {{kContainerSize, "62500000\n"}},
       "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFfprobe ffprobe;
    for (const auto& [key, text] : c.answers) ffprobe.answer(key, text);
    auto mbps = probe_source_video_bitrate_mbps(ffprobe.path(), kInput);
    EXPECT_EQ(mbps ? std::to_string(*mbps) : mbps.error(), c.answer);
    EXPECT_EQ(ffprobe.calls().size(), c.runs);
  }
}

TEST(ProbeVideoBitrate, RunsEachQueryWithItsExactArguments) {
  FakeFfprobe ffprobe;
  ffprobe.answer(kContainerDuration, "N/A");
  ffprobe.answer(kStreamDuration, "12.5");
  ffprobe.answer(kContainerSize, "12500000");
  ASSERT_TRUE(probe_source_video_bitrate_mbps(ffprobe.path(), kInput));
  EXPECT_EQ(ffprobe.calls(),
            (std::vector<std::string>{
                "-v error -of default=noprint_wrappers=1:nokey=1 -select_streams v:0 -show_entries stream=bit_rate " + kInput,
                "-v error -of default=noprint_wrappers=1:nokey=1 -select_streams a:0 -show_entries stream=bit_rate " + kInput,
                "-v error -of default=noprint_wrappers=1:nokey=1 -show_entries format=bit_rate " + kInput,
                "-v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 " + kInput,
                "-v error -select_streams v:0 -show_entries stream=duration -of default=noprint_wrappers=1:nokey=1 " + kInput,
                "-v error -of default=noprint_wrappers=1:nokey=1 -show_entries format=size " + kInput,
            }));
}

TEST(ProbeStreamFields, ArgumentsAndWordsThatMeanNothing) {
  FakeFfprobe ffprobe;
  ffprobe.answer("stream=color_transfer@v:0", "unknown\n");
  ffprobe.answer("stream=color_primaries@v:0", "Unknown\n");
  ffprobe.answer("stream=color_space@v:0", "  bt2020nc \r\n");
  ffprobe.answer("stream=color_range@v:0", "unspecified");
  StreamColorTags tags = probe_stream_color_tags(ffprobe.path(), kInput);
  EXPECT_EQ(tags.color_primaries, "Unknown");  // only the exact lower-case word means nothing
  EXPECT_FALSE(tags.color_transfer);
  EXPECT_EQ(tags.color_space, "bt2020nc");
  EXPECT_FALSE(tags.color_range);
  EXPECT_EQ(ffprobe.calls().front(),
            "-v error -select_streams v:0 -show_entries stream=color_primaries -of default=noprint_wrappers=1:nokey=1 " +
                kInput);

  ffprobe.answer("stream=index@a", "1\n2\n");
  ffprobe.exit_with("stream=index@v", 1);
  ffprobe.answer("stream=index@v", "0\n");
  EXPECT_TRUE(input_has_audio(ffprobe.path(), kInput));
  EXPECT_FALSE(input_has_video(ffprobe.path(), kInput));  // exit 1 counts whatever was printed
  EXPECT_EQ(ffprobe.calls().back(), "-v error -select_streams v -show_entries stream=index -of csv=p=0 " + kInput);
}

TEST(ProbeStreamFields, ALoneLineBreakCountsAsAStreamAndSilenceAsNone) {
  FakeFfprobe ffprobe;
  ffprobe.answer("stream=index@a", "\n");
  EXPECT_TRUE(input_has_audio(ffprobe.path(), kInput));
  EXPECT_FALSE(input_has_video(ffprobe.path(), kInput));  // exits 0, prints nothing
}

TEST(ProbeVideoDimensions, AZeroOrMissingSideFailsWithItsSentence) {
  struct Case {
    std::string width;
    std::string height;
    std::string answer;
  };
  const Case cases[] = {
      {"0\n", "1080\n", "No se pudo detectar el ancho del vídeo de entrada."},
      {"N/A\n", "1080\n", "No se pudo detectar el ancho del vídeo de entrada."},
      {"1920\n", "", "No se pudo detectar el alto del vídeo de entrada."},
      {"4294967296\n", "1080\n", "No se pudo detectar el ancho del vídeo de entrada."},  // low 32 bits are 0
      {"1920\n", "1080\n", "1920x1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width + "/" + c.height);
    FakeFfprobe ffprobe;
    ffprobe.answer("stream=width@v:0", c.width);
    ffprobe.answer("stream=height@v:0", c.height);
    auto size = probe_source_video_dimensions(ffprobe.path(), kInput);
    EXPECT_EQ(size ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error(), c.answer);
  }
}

TEST(ProbeDuration, UsesTheStreamQueryOnlyWhenTheContainerGivesNothingUsable) {
  struct Case {
    std::string container;
    std::string stream;
    std::string answer;
  };
  const std::string unreadable =
      "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.";
  const Case cases[] = {
      {"N/A\n", "12.5\n", "12.5"},
      {"3.25\n", "99\n", "3.25"},
      {"0.000000\n", "0.000000\n", unreadable},
      {"-3\n", "inf\n", unreadable},
      {"nan\n", "", unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container + "/" + c.stream);
    FakeFfprobe ffprobe;
    ffprobe.answer(kContainerDuration, c.container);
    ffprobe.answer(kStreamDuration, c.stream);
    auto seconds = probe_duration_sec(ffprobe.path(), kInput);
    EXPECT_EQ(seconds ? fmt::format("{}", *seconds) : seconds.error(), c.answer);
  }
}

TEST(ProbeDuration, NamesTheQueryThatCouldNotStart) {
  TempDir dir;
  // Answers the first query, then is gone when the second one starts.
  auto vanishing = testing_support::write_script(dir / "ffprobe", "#!/bin/sh\nrm -- \"$0\"\necho N/A\n");
  auto seconds = probe_duration_sec(vanishing.string(), kInput);
  ASSERT_FALSE(seconds);
  EXPECT_EQ(seconds.error(), "ffprobe stream spawn failed: No such file or directory (os error 2)");
}

// The parse rules.

TEST(ParsePositiveSeconds, AcceptsFinitePositiveDecimalsOnly) {
  struct Case {
    std::string_view text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"12.5", 12.5},   {"+2", 2.0},        {"1e3", 1000.0},   {"1E-1", 0.1},
      {".5", 0.5},      {"5.", 5.0},        {"4.9e-324", 4.9e-324},
      {"0", {}},        {"0.000000", {}},   {"-3", {}},        {"-0.5", {}},
      {"inf", {}},      {"infinity", {}},   {"nan", {}},       {"1e999", {}},
      {"N/A", {}},      {"", {}},           {"1e", {}},        {"0x10", {}},
      {"+-1", {}},      {"++1", {}},        {" 1", {}},        {"1 2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_positive_seconds(c.text), c.seconds);
  }
}

TEST(ParseUnsignedDecimal, AcceptsDigitsWithAnOptionalPlusUpTo64Bits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},       {"+7", 7},     {"007", 7},    {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", {}},  {"-1", {}},    {"-0", {}},   {"1.5", {}},  {"1e3", {}},
      {"N/A", {}},    {"", {}},      {"+", {}},     {"++1", {}},  {"1 2", {}},  {"0x1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_unsigned_decimal(c.text), c.value);
  }
}

TEST(ParseFrameRate, ReadsReducedRatesOfWholeNumbersAboveZero) {
  struct Case {
    std::string_view text;
    std::optional<FrameRate> rate;
  };
  const Case cases[] = {
      {"30000/1001", FrameRate{30000, 1001}}, {"12800/512", FrameRate{25, 1}}, {"50/1", FrameRate{50, 1}},
      {"0/0", {}}, {"0/1", {}}, {"30/0", {}}, {"30", {}}, {"+30/1", {}}, {"-30/1", {}}, {"29.97/1", {}},
      {"30/1/1", {}}, {"4294967296/1", {}}, {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frame_rate(c.text), c.rate);
  }
}

// What ffprobe prints for a stream: side data from this ffprobe, a "rotate" tag from older ones.
TEST(ShownSideways, AQuarterTurnEitherWayRoundSwapsTheSides) {
  struct Case {
    std::string_view stream;
    bool sideways;
  };
  const Case cases[] = {
      {R"({"side_data_list":[{"side_data_type":"Display Matrix","rotation":90}]})", true},
      {R"({"side_data_list":[{"rotation":-90}]})", true},
      {R"({"side_data_list":[{"rotation":270}]})", true},
      {R"({"side_data_list":[{"rotation":-180}]})", false},
      {R"({"side_data_list":[{"rotation":0}]})", false},
      {R"({"side_data_list":[{"rotation":45}]})", false},
      {R"({"side_data_list":[{"side_data_type":"Stereo 3D"},{"rotation":-90}]})", true},
      {R"({"tags":{"rotate":"90"}})", true},
      {R"({"tags":{"rotate":"270"}})", true},
      {R"({"tags":{"rotate":"180"}})", false},
      {R"({"tags":{"rotate":"ninety"}})", false},
      // The matrix is what ffmpeg turns the picture by; a tag beside it says nothing more.
      {R"({"tags":{"rotate":"90"},"side_data_list":[{"rotation":0}]})", false},
      // Matroska's own tag, which ffmpeg does not turn the picture by.
      {R"({"tags":{"ROTATE":"90"}})", false},
      {R"({"tags":{}})", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(shown_sideways(nlohmann::json::parse(c.stream)), c.sideways);
  }
}

TEST(BitrateArithmetic, RoundsUpAndSaturates) {
  EXPECT_EQ(bits_to_whole_mbps(0), 1u);
  EXPECT_EQ(bits_to_whole_mbps(1), 1u);
  EXPECT_EQ(bits_to_whole_mbps(1'000'000), 1u);
  EXPECT_EQ(bits_to_whole_mbps(1'000'001), 2u);
  EXPECT_EQ(bits_to_whole_mbps(std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint32_t>::max());

  EXPECT_EQ(bits_per_second_from_size(62'500'000, 10.0), 50'000'000u);
  EXPECT_EQ(bits_per_second_from_size(1, 3.0), 2u);  // 2.67 truncated
  EXPECT_EQ(bits_per_second_from_size(std::numeric_limits<uint64_t>::max(), 1e-300),
            std::numeric_limits<uint64_t>::max());
}

}  // namespace
