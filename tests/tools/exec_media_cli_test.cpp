/*
 * Tests exec_media_cli, which runs an allowed media program with arguments and gives back its exit
 * code and its output as text, or an error message. The real ffmpeg and ffprobe show a success and
 * an ordinary failure. Shell scripts under allowed names fake a killed process and invalid UTF-8,
 * and a script under a refused name shows that the check comes before anything starts.
 */
#include "tools/exec_media_cli.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_dir.h"

namespace {

using media_cli::exec_media_cli;
using testing_support::TempDir;
using testing_support::write_script;

TEST(ExecMediaCli, RunsTheRealFfmpegFoundOnPath) {
  auto result = exec_media_cli("ffmpeg", {"-version"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, 0);
  EXPECT_TRUE(result->stdout_text.starts_with("ffmpeg version")) << result->stdout_text;
  // The output is passed on exactly as printed, final line break included.
  EXPECT_TRUE(result->stdout_text.ends_with("\n"));  // untrimmed
}

TEST(ExecMediaCli, ANonZeroExitIsAResultWithTheToolsOwnWords) {
  TempDir dir;
  auto result = exec_media_cli("/usr/bin/ffprobe", {"-v", "error", (dir / "missing.mov").string()});
  ASSERT_TRUE(result) << result.error();
  // A tool that runs and then fails is still a result, not an error, and its exit code and stderr
  // are kept.
  EXPECT_EQ(result->code, 1);
  EXPECT_NE(result->stderr_text.find("No such file or directory"), std::string::npos) << result->stderr_text;
}

TEST(ExecMediaCli, RefusesBeforeStartingAnything) {
  TempDir dir;
  auto marker = dir / "started";
  // The script touches a marker if it ever runs. Its mixed-case name is refused, and the message
  // gives the name without its folder.
  auto ffplay = write_script(dir / "FFplay", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  auto result = exec_media_cli(ffplay.string(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "program not allowed: FFplay");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(exec_media_cli("", {}).error(), "invalid program path");
}

TEST(ExecMediaCli, ANulByteCannotSmuggleAnotherProgramPastTheAllowList) {
  using namespace std::string_literals;
  // The std::string literal keeps the embedded NUL, so the path ends in ffmpeg; the spawn fails
  // instead of running /bin/echo.
  auto result = exec_media_cli("/bin/echo\0/ffmpeg"s, {"started"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to spawn /bin/echo\0/ffmpeg"s + ": nul byte found in provided data");
}

TEST(ExecMediaCli, AMissingProgramFailsWithTheSystemText) {
  auto result = exec_media_cli("/nowhere/ffmpeg", {"-version"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to spawn /nowhere/ffmpeg: No such file or directory (os error 2)");
}

// The real tools neither die by a signal on demand nor print invalid UTF-8: fakes show both.
TEST(ExecMediaCli, ASignalGivesMinusOneAndInvalidBytesBecomeReplacementCharacters) {
  TempDir dir;
  auto killed = write_script(dir / "killed" / "ffmpeg", "#!/bin/sh\necho partial\nkill -9 $$\n");
  auto result = exec_media_cli(killed.string(), {});
  ASSERT_TRUE(result) << result.error();
  // Death by signal 9 reports code -1, and output written before the kill is kept.
  EXPECT_EQ(result->code, -1);
  EXPECT_EQ(result->stdout_text, "partial\n");

  auto garbled = write_script(dir / "garbled" / "ffprobe",
                              "#!/bin/sh\nprintf 'caf\\303\\251 \\377ok\\n'\nprintf '\\342\\202' >&2\nexit 1\n");
  result = exec_media_cli(garbled.string(), {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, 1);
  // The valid é passes through unchanged, while the lone \377 byte and the cut-off \342\202
  // sequence on stderr each become one U+FFFD, written as EF BF BD.
  EXPECT_EQ(result->stdout_text, "café \xEF\xBF\xBDok\n");
  EXPECT_EQ(result->stderr_text, "\xEF\xBF\xBD");
  // to_json names the fields code, stdout and stderr and carries the replaced text.
  EXPECT_EQ(core::json_compact(media_cli::to_json(*result)),
            "{\"code\":1,\"stdout\":\"café \xEF\xBF\xBDok\\n\",\"stderr\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
