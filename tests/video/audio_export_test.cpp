/*
 * Tests the audio export commands at three levels: the table that turns a format name and bitrate
 * into ffmpeg encoder options, the prepare step that checks programs and input and builds the full
 * argument list with its progress label, and whole runs of the real ffmpeg and ffprobe on media
 * fixtures. export_mp3 and transcode_audio_export run their checks when the job is made and send
 * no progress then; only calling the returned job encodes. A ProgressRecorder captures each run's
 * events so their order, labels and percentages can be checked.
 */
#include "video/audio_export.h"

#include <cctype>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "tools/process.h"
#include "video/progress_recorder.h"

namespace {

namespace fs = std::filesystem;
using transcode_presets::ArgList;
using testing_support::ProgressEvent;
namespace fixture = testing_support::fixture;

// Absolute path of a named media fixture, as the string the request structs take.
std::string fixture_path(std::string_view name) {
  return testing_support::media_fixture(name).string();
}

// Fixed program paths under /usr/bin; kbps defaults to 192, the bitrate the expected "192k"
// argument lists below assume.
ExportMp3Args mp3_request(std::string input, std::string output, uint32_t kbps = 192) {
  return {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", std::move(input), std::move(output), kbps};
}

// Same as mp3_request plus the format name, which the general command matches without regard to
// case.
TranscodeAudioExportArgs transcode_request(std::string input, std::string output,
                                           std::string format, uint32_t kbps = 192) {
  return {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", std::move(input), std::move(output),
          std::move(format), kbps};
}

// "codec_name=…", "codec_type=…" per stream, then "format_name=…".
std::string stream_summary(const fs::path& file) {
  // ffprobe is found on PATH and prints only the requested keys, without section wrappers (nw=1),
  // so two results compare as plain text; a failed start or a nonzero exit gives a marker that no
  // expected summary equals.
  auto run = process::run_captured(
      {.program = "ffprobe",
       .args = {"-v", "error", "-show_entries", "stream=codec_name,codec_type:format=format_name",
                "-of", "default=nw=1", file.string()}});
  if (!run || run->code != 0) return "ffprobe failed";
  return run->out;
}

// Format names match without regard to case, and anything other than flac, wav or mp3 (ogg, even
// an empty name) falls to AAC in the ipod muxer. Lossy bitrates are held between 64 and 320 kbps:
// 0 and 63 become 64k, 1000 and UINT32_MAX become 320k; flac and wav take no bitrate.
TEST(AudioExportEncodeArgs, FormatAndBitrateTable) {
  struct Case {
    std::string_view format;
    uint32_t kbps;
    ArgList expected;
  };
  const Case cases[] = {
      {"flac", 192, {"-c:a", "flac", "-compression_level", "8", "-f", "flac"}},
      {"FLAC", 0, {"-c:a", "flac", "-compression_level", "8", "-f", "flac"}},
      {"Wav", 1000, {"-c:a", "pcm_s16le", "-f", "wav"}},
      {"mp3", 0, {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"}},
      {"MP3", 64, {"-c:a", "libmp3lame", "-b:a", "64k", "-f", "mp3"}},
      {"mp3", 320, {"-c:a", "libmp3lame", "-b:a", "320k", "-f", "mp3"}},
      {"mp3", 4'294'967'295u, {"-c:a", "libmp3lame", "-b:a", "320k", "-f", "mp3"}},
      {"aac", 256, {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"}},
      {"m4a", 63, {"-c:a", "aac", "-b:a", "64k", "-f", "ipod"}},
      {"ogg", 1000, {"-c:a", "aac", "-b:a", "320k", "-f", "ipod"}},
      {"", 128, {"-c:a", "aac", "-b:a", "128k", "-f", "ipod"}},
  };
  for (const Case& c : cases) {
    // One EXPECT serves every row, so the trace names the row that failed.
    SCOPED_TRACE(fmt::format("{} {}", c.format, c.kbps));
    EXPECT_EQ(audio_export::audio_export_encode_args(c.format, c.kbps), c.expected);
  }
}

TEST(AudioExportPrepare, ArgumentListsAndLabels) {
  const std::string clip = fixture_path(fixture::kClip);
  const std::string sound = fixture_path(fixture::kAudioOnly);
  const ArgList mp3_of_clip = {"-hide_banner", "-loglevel", "error", "-y",  "-i",
                               clip,           "-vn",       "-map",  "0:a:0", "-c:a",
                               "libmp3lame",   "-b:a",      "192k",  "-f",  "mp3"};

  // Preparing only checks and builds, it runs nothing; the clip has video, so "-vn" drops it and
  // "-map 0:a:0" keeps just the first audio stream.
  auto mp3 = audio_export::prepare_export_mp3(mp3_request(clip, "/out/a.mp3"));
  ASSERT_TRUE(mp3) << mp3.error();
  EXPECT_EQ(mp3->args, mp3_of_clip);
  EXPECT_EQ(mp3->label, "Extrayendo audio MP3…");
  EXPECT_EQ(mp3->output_path, "/out/a.mp3");

  // The same list through the general command, under its own label.
  auto as_mp3 =
      audio_export::prepare_transcode_audio_export(transcode_request(clip, "/out/a.mp3", "mp3"));
  ASSERT_TRUE(as_mp3) << as_mp3.error();
  EXPECT_EQ(as_mp3->args, mp3_of_clip);
  EXPECT_EQ(as_mp3->label, "Convirtiendo audio…");

  // An audio-only input keeps no "-vn".
  auto flac = audio_export::prepare_transcode_audio_export(
      transcode_request(sound, "/out/a.flac", "FLAC", 0));
  ASSERT_TRUE(flac) << flac.error();
  EXPECT_EQ(flac->args, (ArgList{"-hide_banner", "-loglevel", "error", "-y", "-i", sound, "-map",
                                 "0:a:0", "-c:a", "flac", "-compression_level", "8", "-f", "flac"}));
}

// Each case passes every check before the one it fails, so its message pins the order: ffmpeg's
// program name, then ffprobe's, then an empty path, then the input, then the audio probe.
// "/usr/bin/FFMPEG" passes the ffmpeg check, so that case fails on ffprobe's slot holding ffmpeg;
// an ffprobe that cannot start reads as a file without audio.
TEST(AudioExportPrepare, ChecksInOrder) {
  testing_support::TempDir dir;
  const std::string clip = fixture_path(fixture::kClip);
  const std::string video_only = fixture_path(fixture::kVideoOnly);
  struct Case {
    std::string name;
    ExportMp3Args args;
    std::string error;
  };
  const Case cases[] = {
      {"ffmpeg not allowed (before the ffprobe and input checks)",
       {"/usr/bin/ffplay", "/usr/bin/ffmpeg", "/nowhere.mp4", "/out/a.mp3", 192},
       "program not allowed: ffplay"},
      {"ffprobe not allowed", {"/usr/bin/FFMPEG", "/usr/bin/ffmpeg", clip, "/out/a.mp3", 192},
       "program not allowed: ffmpeg"},
      {"no ffmpeg path", {"", "/usr/bin/ffprobe", clip, "/out/a.mp3", 192}, "invalid program path"},
      {"input missing", mp3_request((dir / "missing.mov").string(), "/out/a.mp3"),
       "No se encontró el archivo de entrada: " + (dir / "missing.mov").string()},
      {"input is a folder", mp3_request(dir.path().string(), "/out/a.mp3"),
       "No se encontró el archivo de entrada: " + dir.path().string()},
      // Read up to its NUL byte the path would name the clip itself.
      {"input with a NUL byte", mp3_request(clip + std::string("\0.txt", 5), "/out/a.mp3"),
       "No se encontró el archivo de entrada: " + clip + std::string("\0.txt", 5)},
      {"video without audio", mp3_request(video_only, "/out/a.mp3"),
       "El archivo no tiene pista de audio."},
      {"ffprobe allowed but not runnable",
       {"/usr/bin/ffmpeg", (dir / "nowhere/ffprobe").string(), clip, "/out/a.mp3", 192},
       "El archivo no tiene pista de audio."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = audio_export::prepare_export_mp3(c.args);
    // ASSERT inside the loop ends the test at the first case that unexpectedly prepares.
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.error);
  }
}

// Each format from a video and from an audio file, one test each: a whole run of ffmpeg and
// ffprobe per case, which a busy machine makes slow.
struct AudioExportCase {
  std::string_view input;
  // An empty format selects export_mp3 rather than the general command.
  std::string format;  // empty: export_mp3
  std::string file_name;
  std::string summary;
};

// gtest prints parameters through this overload in failure messages.
void PrintTo(const AudioExportCase& c, std::ostream* out) { *out << c.input << " → " << c.file_name; }

// Five formats crossed with two inputs give ten cases, each a full encode.
std::vector<AudioExportCase> audio_export_cases() {
  const AudioExportCase formats[] = {
      {"", "", "a.mp3", "codec_name=mp3\ncodec_type=audio\nformat_name=mp3\n"},
      {"", "mp3", "b.mp3", "codec_name=mp3\ncodec_type=audio\nformat_name=mp3\n"},
      {"", "aac", "c.m4a", "codec_name=aac\ncodec_type=audio\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n"},
      {"", "Flac", "d.flac", "codec_name=flac\ncodec_type=audio\nformat_name=flac\n"},
      {"", "wav", "e.wav", "codec_name=pcm_s16le\ncodec_type=audio\nformat_name=wav\n"},
  };
  std::vector<AudioExportCase> cases;
  for (std::string_view input : {fixture::kClip, fixture::kAudioOnly}) {
    for (AudioExportCase c : formats) {
      c.input = input;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

class AudioExportCommands : public testing::TestWithParam<AudioExportCase> {};

TEST_P(AudioExportCommands, EachFormatFromAVideoAndFromAnAudioFile) {
  const AudioExportCase& c = GetParam();
  const std::string input = fixture_path(c.input);
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  const std::string output = (dir / c.file_name).string();
  // The checks run here; the job runs only when it is called below.
  auto job = c.format.empty()
                 ? audio_export::export_mp3(recorder.app(), mp3_request(input, output))
                 : audio_export::transcode_audio_export(recorder.app(), transcode_request(input, output, c.format));
  ASSERT_TRUE(job) << job.error();
  // Nothing is reported until the job itself runs.
  EXPECT_TRUE(recorder.events().empty());  // the checks send nothing

  // Calling the job runs ffmpeg; its answer is the output path as a JSON string.
  auto answer = (*job)();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nlohmann::ordered_json(output));
  EXPECT_EQ(stream_summary(output), c.summary);
  const auto events = recorder.events();
  // At least the opening and closing events, whatever the middle holds.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (ProgressEvent{0.0, "Preparando conversión…"}));
  EXPECT_EQ(events.back(), (ProgressEvent{100.0, "Listo"}));
  const std::string label = c.format.empty() ? "Extrayendo audio MP3…" : "Convirtiendo audio…";
  // Middle events carry the command's own label and stay at or below 99, so only the final event
  // reaches 100.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].label, label);
    EXPECT_LE(events[i].pct, 99.0);
  }
  // The output alone: nothing else is left in its folder.
  EXPECT_EQ(testing_support::file_names(dir.path()), std::set<std::string>{c.file_name});
}

// gtest names allow only letters, digits and underscores, so every other character becomes '_':
// the file name "a.mp3" ends as "a_mp3".
INSTANTIATE_TEST_SUITE_P(Formats, AudioExportCommands, testing::ValuesIn(audio_export_cases()),
                         [](const testing::TestParamInfo<AudioExportCase>& info) {
                           std::string name = fmt::format("{}_{}", info.param.input, info.param.file_name);
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

// Tripwire: a script at the ffmpeg path touches a marker file if anything starts it. The probe of
// a video without audio must reject the request before ffmpeg runs, report no progress and create
// no output folder.
TEST(AudioExportChecks, VideoWithoutAudioRunsNothing) {
  testing_support::TempDir dir;
  // Stands in for ffmpeg only to notice being started; the checks must stop before it.
  const fs::path tripwire = testing_support::write_script(
      dir / "bin/ffmpeg", fmt::format("#!/bin/sh\ntouch '{}'\n", (dir / "started").string()));
  testing_support::ProgressRecorder recorder;
  ExportMp3Args args = mp3_request(fixture_path(fixture::kVideoOnly), (dir / "out/a.mp3").string());
  args.ffmpeg_path = tripwire.string();

  auto job = audio_export::export_mp3(recorder.app(), args);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), "El archivo no tiene pista de audio.");
  EXPECT_TRUE(recorder.events().empty());
  // The marker is absent, so ffmpeg was never started.
  EXPECT_FALSE(fs::exists(dir / "started"));
  // The output's parent folder is not made before the checks pass.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
