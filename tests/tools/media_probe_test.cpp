#include "tools/media_probe.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace media_probe;
using namespace std::literals;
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
      // Matroska names the tag "TIMECODE".
      {fixture::kFiftyMkv, MediaDimensions{320, 180}, std::string(fixture::kFiftyTimecode), FrameRate{50, 1}},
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
  // Matroska written from scratch keeps it in the container's tags, "TIMECODE" too.
  std::string mkv = (folder / "fifty.mkv").string();
  testing_support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=50:duration=0.06", "-c:v", "libx264",
                               "-preset", "ultrafast", "-timecode", "12:34:56:49", mkv});
  PictureFacts matroska = probe_picture_facts("ffprobe", mkv);
  EXPECT_EQ(matroska.timecode, "12:34:56:49");
  EXPECT_EQ(matroska.timecode_rate, (FrameRate{50, 1}));
  PictureFacts none = probe_picture_facts("/nowhere/ffprobe", media_fixture(fixture::kTimecodeMov).string());
  EXPECT_FALSE(none.size);
  EXPECT_FALSE(none.timecode);
}

// What the video exports need to keep the source's colours: the colour tags, the pixel format,
// and the size as stored, by which players choose a matrix where there is no tag.
TEST(ProbePictureFacts, ReadsWhatTheColoursDependOn) {
  struct Case {
    std::string_view name;
    std::optional<MediaDimensions> stored_size;
    std::optional<std::string> pixel_format;
    StreamColorTags tags;
  };
  const StreamColorTags none;
  const Case cases[] = {
      {fixture::kColorTagged, MediaDimensions{320, 180}, "yuv420p", {"bt709", "bt709", "bt709", "tv"}},
      {fixture::kClip, MediaDimensions{320, 180}, "yuv420p", none},
      {fixture::kOddSizeMov, MediaDimensions{319, 179}, "yuv444p", none},
      // Shown 181×320, stored lying down.
      {fixture::kTurnedPhoneMov, MediaDimensions{320, 181}, "yuv444p", none},
      {fixture::kPng, MediaDimensions{fixture::kImageWidth, fixture::kImageHeight}, "rgb24", {.color_range = "pc"}},
      // The JPEG decoder names BT.601's matrix alone.
      {fixture::kJpeg, MediaDimensions{fixture::kImageWidth, fixture::kImageHeight}, "yuvj420p",
       {.color_space = "bt470bg", .color_range = "pc"}},
      {fixture::kAudioOnly, std::nullopt, std::nullopt, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureFacts facts = probe_picture_facts("ffprobe", media_fixture(c.name).string());
    ASSERT_EQ(facts.stored_size.has_value(), c.stored_size.has_value());
    if (c.stored_size) {
      EXPECT_EQ(facts.stored_size->width, c.stored_size->width);
      EXPECT_EQ(facts.stored_size->height, c.stored_size->height);
    }
    EXPECT_EQ(facts.pixel_format, c.pixel_format);
    EXPECT_EQ(facts.color_primaries, c.tags.color_primaries);
    EXPECT_EQ(facts.color_transfer, c.tags.color_transfer);
    EXPECT_EQ(facts.color_space, c.tags.color_space);
    EXPECT_EQ(facts.color_range, c.tags.color_range);
  }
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

// The queries on files of the shapes they meet. A recorder stands between the probe and the real
// ffprobe: it notes each run's arguments (the command lines are how the probes talk to ffprobe)
// and hands them on unchanged, so every answer is ffprobe's own.

// The arguments of one ffprobe run, or those given to ffmpeg.
using Args = std::vector<std::string>;

class RecordingFfprobe {
 public:
  // `before_run`: shell lines run first, at each run.
  explicit RecordingFfprobe(std::string_view before_run = "") {
    testing_support::write_script(path(),
                                  fmt::format("#!/bin/sh\n"
                                              "{{ printf '%s\\037' \"$@\"; echo; }} >> \"$(dirname \"$0\")/runs.log\"\n"
                                              "{}exec ffprobe \"$@\"\n",
                                              before_run));
  }

  std::string path() const { return (dir_ / "ffprobe").string(); }

  std::vector<Args> runs() const {
    std::vector<Args> runs;
    std::istringstream log(testing_support::read_file(dir_ / "runs.log"));
    for (std::string line; std::getline(log, line);) {
      Args& args = runs.emplace_back();
      for (size_t start = 0; start < line.size();) {
        size_t end = line.find('\037', start);
        args.push_back(line.substr(start, end - start));
        start = end + 1;
      }
    }
    return runs;
  }

 private:
  TempDir dir_;
};

// The runs expected: each query, then the input.
std::vector<Args> runs_on(const std::string& input, std::vector<Args> queries) {
  for (Args& query : queries) query.push_back(input);
  return queries;
}

const std::string kBareValues = "default=noprint_wrappers=1:nokey=1";
const Args kVideoBitrate = {
    "-v", "error", "-of", kBareValues, "-select_streams", "v:0", "-show_entries", "stream=bit_rate"};
const Args kAudioBitrate = {
    "-v", "error", "-of", kBareValues, "-select_streams", "a:0", "-show_entries", "stream=bit_rate"};
const Args kContainerBitrate = {"-v", "error", "-of", kBareValues, "-show_entries", "format=bit_rate"};
const Args kContainerSize = {"-v", "error", "-of", kBareValues, "-show_entries", "format=size"};
const Args kContainerDuration = {"-v", "error", "-show_entries", "format=duration", "-of", kBareValues};
const Args kStreamDuration = {"-v",  "error",    "-select_streams", "v:0", "-show_entries", "stream=duration",
                              "-of", kBareValues};
const Args kWidth = {"-v", "error", "-of", kBareValues, "-select_streams", "v:0", "-show_entries", "stream=width"};
const Args kHeight = {"-v", "error", "-of", kBareValues, "-select_streams", "v:0", "-show_entries", "stream=height"};
Args stream_field(const std::string& field) {
  return {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + field, "-of", kBareValues};
}

const std::string kNoBitrate =
    "No se pudo detectar el bitrate del vídeo de entrada. Elige un preset fijo (p. ej. 50 Mbps).";
const std::string kNoDuration =
    "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.";
const std::string kNoWidth = "No se pudo detectar el ancho del vídeo de entrada.";

// A file made in `folder` by the real ffmpeg from `args` (inputs and encoding).
std::string make_file(const TempDir& folder, std::string_view name, Args args) {
  std::string path = (folder / name).string();
  args.push_back(path);
  testing_support::run_ffmpeg(args);
  return path;
}

Args lavfi(std::initializer_list<std::string_view> sources) {
  Args args;
  for (std::string_view source : sources) args.insert(args.end(), {"-f", "lavfi", "-i", std::string(source)});
  return args;
}

Args operator+(Args first, const Args& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const Args kTinyH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Sets `count` bytes at `offset` past the first `marker` to 0: a header field that a recorder
// stopped short, or a damaged copy, leaves empty.
void zero_header_field(const std::string& path, std::string_view marker, size_t offset, size_t count) {
  std::string bytes = testing_support::read_file(path);
  size_t at = bytes.find(marker);
  if (at == std::string::npos || at + offset + count > bytes.size())
    throw std::runtime_error("no header field to empty in " + path);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + offset), count, '\0');
  testing_support::write_file(path, bytes);
}

// 0.2 s of H.264 and AAC in MOV whose movie header gives a length of 0; its tracks still give
// theirs. With `video_track_too`, the video track's gives 0 as well.
std::string mov_without_movie_length(const TempDir& folder, std::string_view name, bool video_track_too = false) {
  std::string mov = make_file(
      folder, name,
      lavfi({"testsrc2=size=64x36:rate=25:duration=0.2", "sine=duration=0.2"}) + kTinyH264 + Args{"-c:a", "aac"});
  // Version 0 headers: version and flags, creation and change dates, time scale, then the length.
  zero_header_field(mov, "mvhd", 20, 4);
  if (video_track_too) zero_header_field(mov, "mdhd", 20, 4);  // the video track comes first
  return mov;
}

// Camera files in a transport stream (AVCHD .mts, .m2ts): ffprobe prints each stream entry under
// the program and under the stream, the same value twice.
TEST(TransportStream, EveryProbeReadsTheValueThatIsPrintedTwice) {
  TempDir folder;
  std::string m2ts = make_file(folder, "camera.m2ts",
                               lavfi({"testsrc2=size=64x36:rate=25:duration=0.4", "sine=duration=0.4"}) + kTinyH264 +
                                   Args{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                        "-c:a", "aac", "-b:a", "64k"});
  auto size = probe_source_video_dimensions(kFfprobe, m2ts);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 64u);
  EXPECT_EQ(size->height, 36u);
  StreamColorTags tags = probe_stream_color_tags(kFfprobe, m2ts);
  EXPECT_EQ(tags.color_primaries, "bt709");
  EXPECT_EQ(tags.color_transfer, "bt709");
  EXPECT_EQ(tags.color_space, "bt709");
  // The stream's own length, the fallback when the container gives none, reads too.
  EXPECT_EQ(probe_stream_string_field(kFfprobe, m2ts, "duration"), "0.400000");
  // The stream gives no rate: the container's, less the audio's that is read from its stream.
  RecordingFfprobe recorder;
  auto mbps = probe_source_video_bitrate_mbps(recorder.path(), m2ts);
  ASSERT_TRUE(mbps) << mbps.error();
  EXPECT_EQ(recorder.runs(), runs_on(m2ts, {kVideoBitrate, kAudioBitrate, kContainerBitrate}));
}

TEST(ProbeVideoBitrate, FollowsTheFallbackChain) {
  TempDir folder;
  // 64×36 raw pictures, 100 a second: 3,686,400 bit/s as 4:2:2 in MOV, 2,764,800 as 4:2:0 in
  // Matroska; beside stereo 16-bit PCM at 48 kHz, 1,536,000 bit/s.
  const auto pictures = lavfi({"testsrc2=size=64x36:rate=100:duration=0.1"});
  const auto pictures_and_sound =
      lavfi({"testsrc2=size=64x36:rate=100:duration=0.1", "sine=sample_rate=48000:duration=0.1"});
  const Args pcm = {"-c:a", "pcm_s16le", "-ac", "2"};
  // MOV gives each stream's rate.
  std::string mov =
      make_file(folder, "raw.mov", pictures_and_sound + Args{"-c:v", "rawvideo", "-pix_fmt", "uyvy422"} + pcm);
  // Matroska gives the audio's but no video stream's: the container's (4.4 Mbit/s) less
  // the audio's.
  const Args raw420 = {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"};
  std::string mkv = make_file(folder, "raw.mkv", pictures_and_sound + raw420 + pcm);
  std::string silent = make_file(folder, "silent.mkv", pictures + raw420);
  // Two pictures over 2 s beside 0.1 s of MP2 at 384 kbit/s: the file as a whole averages less
  // than its audio stream.
  std::string sparse = make_file(folder, "sparse.mkv",
                                 lavfi({"testsrc2=size=64x36:rate=1:duration=2", "sine=duration=0.1"}) + kTinyH264 +
                                     Args{"-c:a", "mp2", "-b:a", "384k"});
  // Written as to a pipe: no length anywhere, and so no container rate.
  std::string streamed = make_file(folder, "streamed.mkv",
                                   lavfi({"testsrc2=size=64x36:rate=25:duration=0.2", "sine=duration=0.2"}) +
                                       kTinyH264 + Args{"-c:a", "aac", "-seekable", "0"});
  struct Case {
    std::string name;
    std::string input;
    std::string answer;  // the Mbps as digits, or the error text
    std::vector<Args> queries;
  };
  const Case cases[] = {
      {"the video stream's own", mov, "4", {kVideoBitrate}},
      {"the container's less the audio's", mkv, "3", {kVideoBitrate, kAudioBitrate, kContainerBitrate}},
      {"the container's, no audio", silent, "3", {kVideoBitrate, kAudioBitrate, kContainerBitrate}},
      {"the container's not above the audio's, nor size over length",
       sparse,
       kNoBitrate,
       {kVideoBitrate, kAudioBitrate, kContainerBitrate, kContainerDuration, kContainerSize}},
      {"no length: the duration's sentence",
       streamed,
       kNoDuration,
       {kVideoBitrate, kAudioBitrate, kContainerBitrate, kContainerDuration, kStreamDuration}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFfprobe ffprobe;
    auto mbps = probe_source_video_bitrate_mbps(ffprobe.path(), c.input);
    EXPECT_EQ(mbps ? std::to_string(*mbps) : mbps.error(), c.answer);
    EXPECT_EQ(ffprobe.runs(), runs_on(c.input, c.queries));
  }
}

TEST(ProbeDuration, UsesTheStreamQueryOnlyWhenTheContainerGivesNothingUsable) {
  TempDir folder;
  std::string longer_sound = make_file(
      folder, "longer_sound.mp4",
      lavfi({"testsrc2=size=64x36:rate=25:duration=0.2", "sine=duration=1"}) + kTinyH264 + Args{"-c:a", "aac"});
  // An ASF header without a play time: ffprobe gives the file no length and each stream minus
  // the preroll (-3.1 s).
  std::string asf = make_file(
      folder, "no_play_time.asf",
      lavfi({"testsrc2=size=64x36:rate=25:duration=0.2", "sine=duration=0.2"}) + Args{"-c:v", "wmv2", "-c:a", "wmav2"});
  // The file properties object, then its size, file id, file size, creation date and packet count.
  zero_header_field(asf, "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"sv, 64, 8);
  std::string sound_only =
      make_file(folder, "streamed_sound.mkv", lavfi({"sine=duration=0.2"}) + Args{"-c:a", "aac", "-seekable", "0"});
  struct Case {
    std::string name;
    std::string input;
    std::string answer;  // seconds to 2 places, or the error text
    std::vector<Args> queries;
  };
  const Case cases[] = {
      {"the container's, though the video is shorter", longer_sound, "1.00", {kContainerDuration}},
      {"the container's is 0: the video's",
       mov_without_movie_length(folder, "no_movie_length.mov"),
       "0.20",
       {kContainerDuration, kStreamDuration}},
      {"both 0",
       mov_without_movie_length(folder, "no_lengths.mov", true),
       kNoDuration,
       {kContainerDuration, kStreamDuration}},
      {"none, and the video's below 0", asf, kNoDuration, {kContainerDuration, kStreamDuration}},
      {"none, and no video", sound_only, kNoDuration, {kContainerDuration, kStreamDuration}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFfprobe ffprobe;
    auto seconds = probe_duration_sec(ffprobe.path(), c.input);
    EXPECT_EQ(seconds ? fmt::format("{:.2f}", *seconds) : seconds.error(), c.answer);
    EXPECT_EQ(ffprobe.runs(), runs_on(c.input, c.queries));
  }
}

TEST(ProbeDuration, NamesTheQueryThatCouldNotStart) {
  TempDir folder;
  std::string mov = mov_without_movie_length(folder, "no_movie_length.mov");
  // Answers the first query (a length of 0), then is gone when the second one starts.
  RecordingFfprobe vanishing("rm -- \"$0\"\n");
  auto seconds = probe_duration_sec(vanishing.path(), mov);
  ASSERT_FALSE(seconds);
  EXPECT_EQ(seconds.error(), "ffprobe stream spawn failed: No such file or directory (os error 2)");
}

TEST(ProbeVideoDimensions, AZeroOrMissingSideFailsWithItsSentence) {
  TempDir folder;
  // Raw pictures in Matroska whose track header lost the width: nothing else tells the size,
  // and ffprobe gives 0 for both sides.
  std::string no_size =
      make_file(folder, "no_size.mkv",
                lavfi({"testsrc2=size=64x36:rate=25:duration=0.12"}) + Args{"-c:v", "rawvideo", "-pix_fmt", "yuv420p"});
  zero_header_field(no_size, "\xB0\x81\x40"sv, 2, 1);  // PixelWidth, one byte long: 64
  const std::string audio_only = fixture_path(fixture::kAudioOnly);
  for (const std::string& input : {no_size, audio_only}) {
    SCOPED_TRACE(input);
    RecordingFfprobe ffprobe;
    auto size = probe_source_video_dimensions(ffprobe.path(), input);
    EXPECT_EQ(size ? "a size" : size.error(), kNoWidth);
    EXPECT_EQ(ffprobe.runs(), runs_on(input, {kWidth}));  // no height asked
  }

  RecordingFfprobe ffprobe;
  const std::string odd = fixture_path(fixture::kOddSizeMov);
  auto size = probe_source_video_dimensions(ffprobe.path(), odd);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 319u);
  EXPECT_EQ(size->height, 179u);
  auto runs = ffprobe.runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(std::vector<Args>(runs.begin(), runs.begin() + 2), runs_on(odd, {kWidth, kHeight}));
}

TEST(ProbeStreamFields, ArgumentsAndWordsThatMeanNothing) {
  TempDir folder;
  const auto pictures = lavfi({"testsrc2=size=64x36:rate=25:duration=0.12"});
  const Args h264 = {"-c:v", "libx264", "-preset", "ultrafast"};
  struct Case {
    std::string name;
    std::string input;
    StreamColorTags tags;
  };
  // ffprobe says "unknown" for an entry the stream leaves untagged.
  const Case cases[] = {
      {"HDR",
       make_file(folder, "hdr.mp4",
                 pictures + h264 +
                     Args{"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                          "-colorspace", "bt2020nc", "-color_range", "pc"}),
       {"bt2020", "smpte2084", "bt2020nc", "pc"}},
      {"primaries and range only",
       make_file(folder, "pal.mp4",
                 pictures + h264 + Args{"-pix_fmt", "yuv420p", "-color_primaries", "bt470bg", "-color_range", "pc"}),
       {"bt470bg", std::nullopt, std::nullopt, "pc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFfprobe ffprobe;
    StreamColorTags tags = probe_stream_color_tags(ffprobe.path(), c.input);
    EXPECT_EQ(tags.color_primaries, c.tags.color_primaries);
    EXPECT_EQ(tags.color_transfer, c.tags.color_transfer);
    EXPECT_EQ(tags.color_space, c.tags.color_space);
    EXPECT_EQ(tags.color_range, c.tags.color_range);
    EXPECT_EQ(ffprobe.runs(), runs_on(c.input, {stream_field("color_primaries"), stream_field("color_transfer"),
                                                stream_field("color_space"), stream_field("color_range")}));
  }

  // Raw pictures say nowhere where their chroma samples sit: "unspecified".
  std::string raw = make_file(folder, "raw.mov", pictures + Args{"-c:v", "rawvideo", "-pix_fmt", "uyvy422"});
  EXPECT_EQ(probe_stream_string_field(kFfprobe, raw, "chroma_location"), std::nullopt);
  EXPECT_EQ(probe_stream_string_field(kFfprobe, fixture_path(fixture::kClip), "chroma_location"), "left");

  // Two audio streams: two lines.
  RecordingFfprobe ffprobe;
  const std::string two_audio = fixture_path(fixture::kTwoAudio);
  EXPECT_TRUE(input_has_audio(ffprobe.path(), two_audio));
  EXPECT_TRUE(input_has_video(ffprobe.path(), two_audio));
  EXPECT_EQ(
      ffprobe.runs(),
      runs_on(two_audio, {{"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0"},
                          {"-v", "error", "-select_streams", "v", "-show_entries", "stream=index", "-of", "csv=p=0"}}));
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
