/*
 * Tests the runner that starts ffmpeg on a clip, reads its progress output and reports percentages
 * through the recorder's app handle. The tests use the real ffmpeg and ffprobe, plus one
 * shell-script fake. The pure helpers come first: ProgressThrottle turns out_time_us lines into
 * percentages of the probed duration, and last_lines and append_keeping_end bound the stderr text
 * kept for error messages. The run tests then check the file-system contract: the output folder is
 * made, ffmpeg writes to a hidden name beside the output, and an earlier file is replaced only on
 * success. Error texts are compared exactly, so their wording is part of what is tested.
 */
#include "video/ffmpeg_runner.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "video/progress_recorder.h"
#include "video/transcode_presets.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgressEvent;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bare program names, so these tests run whichever ffmpeg and ffprobe the environment provides.
const std::string ffprobe = "ffprobe";
const std::string ffmpeg = "ffmpeg";

std::string fixture(std::string_view name) { return testing_support::media_fixture(name).string(); }

// An MP3 export of the clip's audio, as the audio commands build it.
std::vector<std::string> mp3_args(const std::string& input) {
  // No output name is added here. The runner appends the progress options and then the file it
  // writes, as the killed-ffmpeg test checks. "-f mp3" fixes the container, so it does not depend
  // on the extension of the name ffmpeg is given.
  std::vector<std::string> args = transcode_presets::ffmpeg_base_args(input);
  args.insert(args.end(), {"-vn", "-map", "0:a:0", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"});
  return args;
}

// Only names, one level deep, in a sorted set: comparisons ignore order and show whether any extra
// file is left beside the expected ones.
std::set<std::string> folder_listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A successful run: (0, "Preparando conversión…"), label events within [0, 99], (100, "Listo").
void expect_successful_events(const std::vector<ProgressEvent>& events, std::string_view label) {
  // Two events at least, the opening and the closing one, before the middle ones are checked.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (ProgressEvent{0.0, "Preparando conversión…"}));
  EXPECT_EQ(events.back(), (ProgressEvent{100.0, "Listo"}));
  // Only the events between the first and the last are checked. With four events, indexes 1 and 2
  // must carry the label and lie in [0, 99].
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].label, label);
    EXPECT_GE(events[i].pct, 0.0);
    EXPECT_LE(events[i].pct, 99.0);
  }
}

// A line counts only when it starts exactly with lowercase "out_time_us=". The value that follows
// may be padded with whitespace and carry one sign, but no other trailing text. "N/A", empty and
// "nan" values are dropped.
TEST(ProgressThrottle, ReadsOnlyOutTimeLinesAndReportsMovesOfAtLeastFourTenths) {
  struct Case {
    std::string_view line;
    std::optional<double> reported;
  };
  // One run of a 10 s clip (10,000,000 µs): each line is fed in order to the same throttle.
  const Case cases[] = {
      {"out_time_us=N/A", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"out_time_ms=5000000", std::nullopt},
      {" out_time_us=5000000", std::nullopt},
      {"OUT_TIME_US=5000000", std::nullopt},
      {"out_time_us=12x", std::nullopt},
      {"out_time_us=30000", std::nullopt},  // 0.3 points: below the step
      {"out_time_us=  1500000 \t", 15.0},
      {"out_time_us=1530000", std::nullopt},
      {"out_time_us=1540000", 15.4},
      {"out_time_us=+-20", std::nullopt},  // one sign at most
      {"out_time_us=+1540000", std::nullopt},
      {"out_time_us=-20", 0.0},  // going back counts as a move too
      {"out_time_us=nan", std::nullopt},
      {"out_time_us=9990000", 99.0},
      {"out_time_us=25000000", 99.0},  // past the end: held at 99, reported every time
      {"out_time_us=9900000", 99.0},
  };
  // With 10 s, 1,540,000 µs is 15.4 %. Moves are measured from 0, so 30,000 µs (0.3) is dropped
  // and 1,500,000 (15.0) is reported. 1,530,000 is only 0.3 past that and is dropped, while
  // 1,540,000 is 0.4 past and is reported. "+1540000" is no move. Values clamp to [0, 99], and
  // once the clamp gives 99 the line is reported even without a move.
  ffmpeg_runner::ProgressThrottle throttle(10.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Every case goes through the same throttle, so each expected result depends on what the
    // earlier lines reported.
    EXPECT_EQ(throttle.on_line(c.line), c.reported);
  }
}

TEST(ProgressThrottle, AMissingDurationMakesTheFirstTimeReportNinetyNine) {
  // Zero, negative and NaN durations all fall back to 1 µs.
  for (double duration : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(duration);
    ffmpeg_runner::ProgressThrottle throttle(duration);
    EXPECT_EQ(throttle.duration_us, 1.0);
    // 0 µs is 0 %, no move from the start, so nothing is reported.
    EXPECT_EQ(throttle.on_line("out_time_us=0"), std::nullopt);
    // 1 µs of 1 µs is 100 %, clamped to 99 and reported as a move of 99.
    EXPECT_EQ(throttle.on_line("out_time_us=1"), 99.0);
  }
}

// last_lines turns CRLF into LF, drops the final line break and keeps empty lines inside the text.
// Out of 20 lines it keeps 9 to 20, the last 12.
TEST(StderrTail, KeepsTheLastLinesWithinTheLimit) {
  struct Case {
    std::string_view text;
    std::string_view last_lines;
  };
  const Case cases[] = {
      {"", ""},
      {"\n", ""},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"a\n\nb", "a\n\nb"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n",
       "9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ffmpeg_runner::last_lines(c.text, 12), c.last_lines);
  }

  std::string buffer;
  // About 10,000 lines of nine or ten bytes each pass the 32,000-byte cap many times over. After
  // every append the buffer must still fit and end with the newest text.
  for (int line = 0; line < 10'000; ++line) {
    ffmpeg_runner::append_keeping_end(buffer, fmt::format("line {}\n", line), 32'000);
    ASSERT_LE(buffer.size(), 32'000u);
  }
  EXPECT_THAT(buffer, EndsWith("line 9998\nline 9999\n"));
  // A single chunk of 40,003 bytes is larger than the cap. Only its last 32,000 bytes remain, and
  // nothing of the earlier buffer survives.
  ffmpeg_runner::append_keeping_end(buffer, std::string(40'000, 'x') + "end", 32'000);
  EXPECT_EQ(buffer.size(), 32'000u);
  EXPECT_THAT(buffer, EndsWith("xxend"));
}

TEST(RunFfmpegWithProgress, WritesTheFileAndReportsProgress) {
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  // The folder does not exist yet: it is made, with its parents.
  const std::string output = (dir / "new/nested/clip audio.mp3").string();

  // The output name holds a space and sits under two folders that do not exist yet.
  auto written = ffmpeg_runner::run_ffmpeg_with_progress(
      recorder.app(), ffmpeg, ffprobe, fixture(testing_support::fixture::kClip), output,
      mp3_args(fixture(testing_support::fixture::kClip)), "Extrayendo audio MP3…");

  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, output);
  // Only the final file is in the new folder, so no hidden working file is left behind.
  EXPECT_EQ(folder_listing(dir / "new/nested"), std::set<std::string>{"clip audio.mp3"});
  // More than 1000 bytes shows real audio was encoded, not an empty file.
  EXPECT_GT(fs::file_size(output), 1000u);
  expect_successful_events(recorder.events(), "Extrayendo audio MP3…");
}

TEST(RunFfmpegWithProgress, ReplacesAnEarlierFileOnlyOnSuccess) {
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  const std::string input = fixture(testing_support::fixture::kClip);
  const fs::path output = testing_support::write_file(dir / "out.mp3", "earlier export");

  // ffmpeg fails at once: the earlier file stays as it was.
  std::vector<std::string> failing = transcode_presets::ffmpeg_base_args(input);
  // An encoder name ffmpeg does not know makes it stop before any progress line.
  failing.insert(failing.end(), {"-map", "0:a:0", "-c:a", "nonexistent", "-f", "mp3"});
  auto failed = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input,
                                                        output, failing, "Convirtiendo audio…");
  ASSERT_FALSE(failed);
  // The message is a fixed prefix followed by the end of ffmpeg's stderr, here a single line.
  EXPECT_EQ(failed.error(), "FFmpeg falló al exportar:\nUnknown encoder 'nonexistent'");
  EXPECT_EQ(testing_support::read_file(output), "earlier export");
  // The folder still lists only the earlier file: the hidden working file is gone too.
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{"out.mp3"});
  // Only the opening event is sent, because ffmpeg failed before writing any progress line.
  EXPECT_EQ(recorder.events(), (std::vector<ProgressEvent>{{0.0, "Preparando conversión…"}}));

  // The same path with valid arguments now succeeds, and the earlier contents are replaced in
  // place.
  auto written = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input,
                                                         output, mp3_args(input), "Convirtiendo audio…");
  ASSERT_TRUE(written) << written.error();
  EXPECT_NE(testing_support::read_file(output), "earlier export");
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{"out.mp3"});
}

TEST(RunFfmpegWithProgress, AnOutputFolderMovedAwayDuringTheRunSaysSoAndKeepsNoFile) {
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  const std::string input = fixture(testing_support::fixture::kClip);
  const fs::path output = testing_support::write_file(dir / "exports" / "clip.mp3", "earlier export");
  // The user moves the folder while ffmpeg writes into it.
  recorder.on_event = [&](const ProgressEvent& event) {
    // The first progress event under the run's label means ffmpeg is writing inside the folder.
    // The exists check renames the folder only once, even though more events follow.
    if (event.label == "Convirtiendo audio…" && fs::exists(dir / "exports")) fs::rename(dir / "exports", dir / "moved");
  };

  auto written = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input, output.string(),
                                                         mp3_args(input), "Convirtiendo audio…");

  ASSERT_FALSE(written);
  // The final move into place fails with the operating system's error, and the message names the
  // caller's output path.
  EXPECT_EQ(written.error(), fmt::format("No se pudo guardar el archivo de salida ({}): No such file or directory "
                                         "(os error 2)",
                                         output.string()));
  // The moved folder ends with only the earlier file, untouched, and no working file beside it.
  EXPECT_EQ(folder_listing(dir / "moved"), std::set<std::string>{"clip.mp3"});
  EXPECT_EQ(testing_support::read_file(dir / "moved" / "clip.mp3"), "earlier export");
  EXPECT_NE(recorder.events().back().label, "Listo");
}

// A real ffmpeg that logs every packet (about 200 KB) and then stops at damaged data: the
// message shows the last lines it wrote, not lines from the start of its output.
TEST(RunFfmpegWithProgress, FailureShowsTheEndOfALongErrorOutput) {
  testing_support::TempDir dir;
  const std::string sound = (dir / "long.mp3").string();
  // A 20 s sine at 8 kHz encoded as MP3 gives a file long enough to damage well past its start.
  testing_support::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=20:sample_rate=8000", "-c:a",
                               "libmp3lame", "-b:a", "32k", sound});
  std::string bytes = testing_support::read_file(sound);
  // 2000 bytes starting at 80 % of the file are overwritten with computed values, so decoding
  // fails late, after many packets have been logged.
  for (size_t i = bytes.size() * 8 / 10, end = i + 2000; i < end; ++i) {
    bytes[i] = static_cast<char>((i * 7919) % 256);
  }
  testing_support::write_file(sound, bytes);
  const fs::path out_dir = dir / "out";
  fs::create_directory(out_dir);

  testing_support::ProgressRecorder recorder;
  auto failed = ffmpeg_runner::run_ffmpeg_with_progress(
      recorder.app(), ffmpeg, ffprobe, sound, (out_dir / "long.wav").string(),
      {"-hide_banner", "-loglevel", "info", "-debug_ts", "-xerror", "-err_detect", "explode", "-y",
       "-i", sound, "-c:a", "pcm_s16le", "-f", "wav"},
      "Convirtiendo audio…");

  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("FFmpeg falló al exportar:\n"));
  EXPECT_THAT(failed.error(), EndsWith("Header missing\nConversion failed!"));
  const std::string detail = failed.error().substr(failed.error().find('\n') + 1);
  // Eleven line breaks after the prefix line means twelve lines of detail, the last ones ffmpeg
  // wrote.
  EXPECT_EQ(std::ranges::count(detail, '\n'), 11);
  // The folder stays empty: neither the working file nor a final file is kept.
  EXPECT_TRUE(fs::is_empty(out_dir));
  ASSERT_FALSE(recorder.events().empty());
  EXPECT_NE(recorder.events().back().label, "Listo");
}

TEST(RunFfmpegWithProgress, FailureMessagesNameTheOutputPath) {
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  const std::string input = fixture(testing_support::fixture::kClip);
  // Nobody can make a file below a file: ffmpeg names the file it could not open.
  const std::string output = (testing_support::write_file(dir / "notes.txt", "notes") / "song.mp3").string();
  auto failed = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input, output,
                                                        mp3_args(input), "Convirtiendo audio…");
  ASSERT_FALSE(failed);
  // The text after the prefix names the caller's output path, not the hidden name the
  // killed-ffmpeg test shows ffmpeg is given.
  EXPECT_EQ(failed.error(), "FFmpeg falló al exportar:\n" + output + ": Not a directory");
}

TEST(RunFfmpegWithProgress, SilentFailureGivesTheExitCode) {
  testing_support::TempDir dir;
  const std::string input = fixture(testing_support::fixture::kClip);
  const std::string missing = (dir / "missing.mp4").string();
  testing_support::ProgressRecorder recorder;
  auto failed = ffmpeg_runner::run_ffmpeg_with_progress(
      recorder.app(), ffmpeg, ffprobe, input, (dir / "out.mp3").string(),
      {"-loglevel", "quiet", "-i", missing, "-f", "mp3"}, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "FFmpeg falló al exportar:\ncódigo 1");

  // The null-output run fails the same way but uses the shorter prefix that has no mention of
  // exporting.
  auto null_failed = ffmpeg_runner::run_ffmpeg_null_output(
      recorder.app(), ffmpeg, ffprobe, input, {"-loglevel", "quiet", "-i", missing, "-f", "null", "-"},
      "x");
  ASSERT_FALSE(null_failed);
  EXPECT_EQ(null_failed.error(), "FFmpeg falló:\ncódigo 1");
  // Neither run leaves anything in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The one fake: an ffmpeg that notes its arguments, writes part of its output and is killed.
TEST(RunFfmpegWithProgress, FfmpegKilledBySignalLeavesNothingBehind) {
  testing_support::TempDir dir;
  // The script writes each argument on its own line to args.txt, leaves the last argument in
  // $last, writes "partial" to that file and sends itself SIGKILL.
  const std::string killed =
      testing_support::write_script(dir / "tools/ffmpeg",
                                    fmt::format("#!/bin/sh\n"
                                                "printf '%s\\n' \"$@\" > '{}'\n"
                                                "for last; do :; done\n"
                                                "printf 'partial' > \"$last\"\n"
                                                "kill -KILL $$\n",
                                                (dir / "args.txt").string()))
          .string();
  const fs::path out_dir = dir / "out";
  testing_support::write_file(out_dir / "song.mp3", "earlier export");
  testing_support::write_file(out_dir / "notes.txt", "keep");
  const auto before = folder_listing(out_dir);
  const std::string input = fixture(testing_support::fixture::kClip);

  testing_support::ProgressRecorder recorder;
  auto failed = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), killed, ffprobe, input,
                                                        (out_dir / "song.mp3").string(),
                                                        mp3_args(input), "Extrayendo audio MP3…");
  ASSERT_FALSE(failed);
  // A run ended by a signal is reported as code -1.
  EXPECT_EQ(failed.error(), "FFmpeg falló al exportar:\ncódigo -1");
  // The partial working file is removed, and the unrelated file and the earlier export are left as
  // they were.
  EXPECT_EQ(folder_listing(out_dir), before);
  EXPECT_EQ(testing_support::read_file(out_dir / "song.mp3"), "earlier export");

  // The caller's arguments, the progress arguments, and last the file ffmpeg writes: a hidden
  // name in the output's folder.
  std::vector<std::string> expected = mp3_args(input);
  // The runner appends these after the caller's arguments: progress goes to standard output and
  // the periodic stats line is turned off.
  expected.insert(expected.end(), {"-progress", "pipe:1", "-nostats"});
  std::vector<std::string> seen;
  std::istringstream lines(testing_support::read_file(dir / "args.txt"));
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  // Exactly one argument follows them, the file ffmpeg was told to write.
  ASSERT_EQ(seen.size(), expected.size() + 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
  const fs::path written = seen.back();
  EXPECT_EQ(written.parent_path(), out_dir);
  // The file ffmpeg writes is a dot-name in the output's folder, not the output name itself.
  EXPECT_THAT(written.filename().string(), StartsWith("."));
}

TEST(RunFfmpegWithProgress, SuccessWithoutAFileIsAnError) {
  testing_support::TempDir dir;
  const std::string input = fixture(testing_support::fixture::kClip);
  std::vector<std::string> args = transcode_presets::ffmpeg_base_args(input);
  // The null muxer ignores the file name the runner appends.
  args.insert(args.end(), {"-map", "0:a:0", "-f", "null"});
  const std::string output = (dir / "out.mp3").string();
  testing_support::ProgressRecorder recorder;

  auto result = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input,
                                                        output, args, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "FFmpeg terminó pero no se creó el archivo de salida: " + output);
  EXPECT_NE(recorder.events().back().label, "Listo");
  // No empty or partial file is created in its place.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Restores the working folder when a test that changes it ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(RunFfmpegWithProgress, BareAndUnusualRelativeOutputNames) {
  testing_support::TempDir dir;
  WorkingFolder inside(dir.path());
  const std::string input = fixture(testing_support::fixture::kClip);
  // A name that looks like an option and a folder that looks like a protocol both reach the
  // file system as they are.
  for (const std::string output : {"bare.mp3", "-dash.mp3", "rel:dir/out.mp3"}) {
    SCOPED_TRACE(output);
    testing_support::ProgressRecorder recorder;
    auto written = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, input,
                                                           output, mp3_args(input), "x");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, output);
    EXPECT_TRUE(fs::is_regular_file(dir / output));
  }
  // The "rel:dir" folder was made, and no hidden working files remain next to the three outputs.
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"-dash.mp3", "bare.mp3", "rel:dir"}));
  EXPECT_EQ(folder_listing(dir / "rel:dir"), std::set<std::string>{"out.mp3"});
}

TEST(RunFfmpegWithProgress, FailuresBeforeFfmpegStarts) {
  testing_support::TempDir dir;
  const fs::path blocker = testing_support::write_file(dir / "blocker", "a file, not a folder");
  const std::string clip = fixture(testing_support::fixture::kClip);
  const std::string not_media = testing_support::write_file(dir / "notes.txt", "text").string();
  struct Case {
    std::string name;
    std::string ffprobe;
    std::string input;
    std::string output;
    std::string error_start;
  };
  // Each of these fails before the opening event: the folder is made and the duration probed
  // before "Preparando conversión…" is sent.
  const Case cases[] = {
      {"folder cannot be made", ffprobe, clip, (blocker / "sub/out.mp3").string(),
       fmt::format("No se pudo crear la carpeta de salida ({}): ", (blocker / "sub").string())},
      {"duration unreadable", ffprobe, not_media, (dir / "out.mp3").string(),
       "No se pudo leer la duración del vídeo (ffprobe)."},
      {"ffprobe missing", (dir / "nowhere/ffprobe").string(), clip, (dir / "out.mp3").string(),
       "ffprobe spawn failed: No such file or directory (os error 2)"},
      {"folder with a NUL byte", ffprobe, clip, (dir / std::string("new\0/out.mp3", 12)).string(),
       fmt::format("No se pudo crear la carpeta de salida ({}): file name contained an unexpected NUL byte",
                   (dir / std::string("new\0", 4)).string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ProgressRecorder recorder;
    auto result = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, c.ffprobe,
                                                          c.input, c.output, mp3_args(clip), "x");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith(c.error_start));
    // No event at all shows the failure came before the run announced itself.
    EXPECT_TRUE(recorder.events().empty());
  }
  // Neither "blocker/sub" nor the NUL-named folder was created.
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"blocker", "notes.txt"}));
}

// ffmpeg itself refuses a folder, or no name at all, before encoding anything.
TEST(RunFfmpegWithProgress, AFolderOrNoNameIsRefusedByFfmpegInItsOwnWords) {
  testing_support::TempDir dir;
  fs::create_directory(dir / "folder.mp3");
  const std::string clip = fixture(testing_support::fixture::kClip);
  struct Case {
    std::string output;
    std::string error;
  };
  // Each of these fails inside ffmpeg, after the opening event.
  const Case cases[] = {
      {(dir / "folder.mp3").string(), (dir / "folder.mp3").string() + ": Is a directory"},
      // The folder is made first, and goes again when ffmpeg has failed.
      {(dir / "new/").string(), (dir / "new/").string() + ": Is a directory"},
      {"", ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    testing_support::ProgressRecorder recorder;
    auto result = ffmpeg_runner::run_ffmpeg_with_progress(recorder.app(), ffmpeg, ffprobe, clip, c.output,
                                                          mp3_args(clip), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "FFmpeg falló al exportar:\n" + c.error);
    EXPECT_EQ(recorder.events(), (std::vector<ProgressEvent>{{0.0, "Preparando conversión…"}}));
  }
  // The "new/" folder made for the second case is gone again, and "folder.mp3" received no file.
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"folder.mp3"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder.mp3"));
}

// Cut short at its NUL byte the name would be "song": nothing may be written or replaced there.
TEST(RunFfmpegWithProgress, AnOutputNameWithANulByteIsNeverWritten) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "song", "another file");
  const std::string clip = fixture(testing_support::fixture::kClip);
  testing_support::ProgressRecorder recorder;
  auto result = ffmpeg_runner::run_ffmpeg_with_progress(
      recorder.app(), ffmpeg, ffprobe, clip, (dir / std::string("song\0.mp3", 9)).string(),
      mp3_args(clip), "x");
  ASSERT_FALSE(result);
  // The spawn itself rejects the argument, after the opening event but before ffmpeg runs.
  EXPECT_EQ(result.error(), "No se pudo ejecutar ffmpeg: nul byte found in provided data");
  EXPECT_EQ(recorder.events(), (std::vector<ProgressEvent>{{0.0, "Preparando conversión…"}}));
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{"song"});
  // The unrelated file named "song" keeps its contents.
  EXPECT_EQ(testing_support::read_file(dir / "song"), "another file");
}

TEST(RunFfmpegWithProgress, FfmpegThatCannotStart) {
  testing_support::TempDir dir;
  testing_support::ProgressRecorder recorder;
  const std::string clip = fixture(testing_support::fixture::kClip);
  auto result = ffmpeg_runner::run_ffmpeg_with_progress(
      recorder.app(), (dir / "nowhere/ffmpeg").string(), ffprobe, clip, (dir / "out.mp3").string(),
      mp3_args(clip), "x");
  ASSERT_FALSE(result);
  // The program could not be started, so the message carries the operating system's error instead
  // of ffmpeg's stderr.
  EXPECT_EQ(result.error(), "No se pudo ejecutar ffmpeg: No such file or directory (os error 2)");
  EXPECT_EQ(recorder.events(), (std::vector<ProgressEvent>{{0.0, "Preparando conversión…"}}));
  // The output folder is the existing temporary folder itself, and nothing is created in it.
  EXPECT_EQ(folder_listing(dir.path()), std::set<std::string>{});
}

TEST(RunFfmpegNullOutput, AnalysisPassReportsUnderItsOwnLabel) {
  testing_support::ProgressRecorder recorder;
  const std::string clip = fixture(testing_support::fixture::kClip);
  std::vector<std::string> args = transcode_presets::ffmpeg_base_args(clip);
  args.insert(args.end(), {"-map", "0:v:0", "-f", "null", "-"});

  // The analysis pass writes to the null muxer, so there is no output file to check, only the
  // events.
  auto analysed = ffmpeg_runner::run_ffmpeg_null_output(recorder.app(), ffmpeg, ffprobe, clip, args,
                                                        "Analizando movimiento (VidStab)…");
  ASSERT_TRUE(analysed) << analysed.error();
  const auto events = recorder.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (ProgressEvent{0.0, "Analizando movimiento (VidStab)…"}));
  // Every event carries the caller's label, so this pass sends no closing "Listo" event, unlike a
  // file export.
  for (const ProgressEvent& event : events) {
    EXPECT_EQ(event.label, "Analizando movimiento (VidStab)…");
    EXPECT_LE(event.pct, 99.0);
  }

  // The encoder option goes in before the last three arguments, ahead of "-f null -", so ffmpeg
  // applies it to that output.
  args.insert(args.end() - 3, {"-c:v", "nonexistent"});
  auto failed = ffmpeg_runner::run_ffmpeg_null_output(recorder.app(), ffmpeg, ffprobe, clip, args, "x");
  ASSERT_FALSE(failed);
  // A failed null-output run uses the "FFmpeg falló:" prefix without the word about exporting.
  EXPECT_EQ(failed.error(), "FFmpeg falló:\nUnknown encoder 'nonexistent'");
}

}  // namespace
