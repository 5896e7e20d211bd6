/*
 * Tests three media-program helpers through tables of cases. validate_media_program judges only
 * the last name in a program path against an allowed list, ignoring case and accepting an .exe
 * ending. media_path_argument keeps a relative path that starts with a dash from being read as an
 * option. names_regular_file asks whether the path, exactly as given, names an existing regular
 * file.
 */
#include "tools/media_program.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using media_program::kFfmpegNames;
using media_program::kFfprobeNames;
using media_program::kMediaToolNames;
using media_program::validate_media_program;

// The answer as one text: "" when accepted, the error text otherwise.
std::string verdict(std::string_view program, std::span<const std::string_view> allowed) {
  auto checked = validate_media_program(program, allowed);
  // The expected type becomes one string: an accepted program gives "" and a refused one gives its
  // error text unchanged. That lets every table row compare a single value.
  return checked ? "" : checked.error();
}

TEST(ValidateMediaProgram, JudgesTheFileNameOnly) {
  struct Case {
    std::string program;
    std::string answer;
  };
  // Trailing separators, "." segments and doubled slashes are dropped before the last name is
  // taken, so "/usr/local/bin/" is judged as "bin". A path with no name left, or one that ends in
  // "..", is invalid rather than not allowed. The refusal quotes the name as written, keeping its
  // case, trailing space or backslash.
  const Case cases[] = {
      {"/opt/homebrew/bin/FFmpeg", ""},
      {"/tools/FFPROBE.EXE", ""},
      {"ffmpeg", ""},
      {"relative/dir/ffprobe", ""},
      {"/opt/ffmpeg/", ""},                    // trailing separator ignored
      {"/opt/ffmpeg/.", ""},                   // trailing "." ignored
      {"/opt//./ffmpeg", ""},
      {"/usr/local/bin/", "program not allowed: bin"},
      {"/x/FFplay", "program not allowed: FFplay"},
      {"/x/ffmpeg2", "program not allowed: ffmpeg2"},
      {"/x/ffmpeg.sh", "program not allowed: ffmpeg.sh"},
      {"/x/ffmpeg /", "program not allowed: ffmpeg "},
      {"/x/ffmpeg\\", "program not allowed: ffmpeg\\"},
      {"", "invalid program path"},
      {"/", "invalid program path"},
      {".", "invalid program path"},
      {"//", "invalid program path"},
      {"/x/ffmpeg/..", "invalid program path"},
      {"/x/ff\xffmpeg", "invalid program path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(verdict(c.program, kMediaToolNames), c.answer);
  }
}

TEST(ValidateMediaProgram, EachListAcceptsOnlyItsOwnTool) {
  // Each per-tool list accepts only its own tool, even though kMediaToolNames above accepts both.
  // The case and .exe rules still apply within a list.
  EXPECT_EQ(verdict("/usr/bin/ffprobe", kFfmpegNames), "program not allowed: ffprobe");
  EXPECT_EQ(verdict("C:/bin/FFMPEG.exe", kFfmpegNames), "");
  EXPECT_EQ(verdict("/usr/bin/ffmpeg", kFfprobeNames), "program not allowed: ffmpeg");
  EXPECT_EQ(verdict("/usr/bin/ffprobe.EXE", kFfprobeNames), "");
}

TEST(MediaPathArgument, KeepsARelativePathStartingWithADashFromReadingAsAnOption) {
  struct Case {
    std::string path;
    std::string argument;
  };
  // Only a relative path whose first character is '-' gets "./" in front. Absolute paths, paths
  // already starting with "./", names with a dash further in, and the empty string all pass
  // through unchanged.
  const Case cases[] = {
      {"-i.mov", "./-i.mov"},
      {"-", "./-"},
      {"-dir/clip.mov", "./-dir/clip.mov"},
      {"clip-1.mov", "clip-1.mov"},
      {"/tmp/-clip.mov", "/tmp/-clip.mov"},
      {"./-clip.mov", "./-clip.mov"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_program::media_path_argument(c.path), c.argument);
  }
}

TEST(NamesRegularFile, OnlyAnExistingRegularFileAsSent) {
  testing_support::TempDir dir;
  // write_file returns the path it wrote, which gives one real regular file to set against a
  // folder, a missing name and the empty string.
  const std::string file = testing_support::write_file(dir / "clip.mov", "x").string();
  struct Case {
    std::string path;
    bool names_file;
  };
  // An existing folder still answers false, so the check needs a regular file and not just
  // something present at the path.
  const Case cases[] = {
      {file, true},
      {dir.path().string(), false},
      {(dir / "missing.mov").string(), false},
      {"", false},
      // The part before the NUL byte exists, but the path as sent names no file.
      {file + std::string("\0.other", 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_program::names_regular_file(c.path), c.names_file);
  }
}

}  // namespace
