// The video commands through the real dispatch, as the page reaches them.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "video_test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs the command through the dispatch with the payload as JSON text. It answers one line per
// emitted event ("event …"), then a "resolve" or "reject" line with JSON.
std::vector<std::string> invoke(const std::string& command, const nlohmann::json& payload) {
  return testing_support::invoke_lines(command, payload.dump());
}

// Here the program check takes the path itself: the ffmpeg path resolves true and an ffprobe path
// is rejected by name.
TEST(VideoCommands, QuickCommandsAnswerThroughTheTable) {
  EXPECT_THAT(invoke("ffmpeg_supports_vidstab", {{"ffmpegPath", "/usr/bin/ffmpeg"}}),
              ElementsAre("resolve true"));
  EXPECT_THAT(invoke("ffmpeg_supports_vidstab", {{"ffmpegPath", "/usr/bin/ffprobe"}}),
              ElementsAre(R"(reject "program not allowed: ffprobe")"));

  std::string clip = testing_support::media_fixture(testing_support::fixture::kClip).string();
  // This command takes its arguments nested under "args", unlike ffmpeg_supports_vidstab.
  EXPECT_THAT(
      invoke("probe_gyroflow_input", {{"args", {{"ffprobePath", "ffprobe"}, {"inputPath", clip}}}}),
      ElementsAre(R"(resolve {"hasGyroHints":false,"confidence":"none","detail":"Sin indicios )"
                  R"(de giroscopio. Gyroflow puede sincronizar por imagen (más lento)."})"));

  TempDir tools;
  fs::path gyroflow =
      video_testing::write_fake_gyroflow(tools.path(), video_testing::FakeGyroflow::succeeds);
  video_testing::ScopedEnv path("PATH", video_testing::path_with_prefix(tools.path().string()));
  // ordered_json keeps the keys in the written order, so the dump can match the command's answer
  // text exactly.
  EXPECT_THAT(invoke("get_gyroflow_status", nlohmann::json::object()),
              ElementsAre(nlohmann::ordered_json({{"installed", true},
                                          {"binaryPath", gyroflow.string()},
                                          {"version", "Gyroflow v1.5.4 (fake)"},
                                          {"detail", gyroflow.string() + " — Gyroflow v1.5.4 (fake)"}})
                              .dump()
                              .insert(0, "resolve ")));
}

TEST(VideoCommands, TranscodeAnswersTheOutputPathAfterItsEvents) {
  std::string clip = testing_support::media_fixture(testing_support::fixture::kClip).string();
  TempDir out;
  std::string output = (out / "it's, a: take.mov").string();
  nlohmann::json args = {{"ffmpegPath", "ffmpeg"},       {"ffprobePath", "ffprobe"},
                         {"inputPath", clip},            {"outputPath", output},
                         {"bitratePreset", "baja"},      {"containerFormat", "mov"},
                         {"videoCodec", "h264"},         {"resolutionPreset", "original"},
                         {"stabilizeEnabled", false},    {"stabilizeEngine", "gyroflow"},
                         {"stabilizeSmoothing", 40},     {"stabilizeShakiness", 7},
                         {"stabilizeZoom", 4},           {"gyroflowSmoothness", 0.45}};
  // At least three lines are needed: the first event, the closing event and the resolve.
  // lines[size - 2] is the last event before the resolve.
  auto lines = invoke("transcode_video_export", {{"args", args}});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(),
            R"(event export-progress {"pct":0.0,"label":"Preparando conversión…"})");
  EXPECT_EQ(lines[lines.size() - 2], R"(event export-progress {"pct":100.0,"label":"Listo"})");
  EXPECT_EQ(lines.back(), "resolve " + nlohmann::json(output).dump());
  EXPECT_TRUE(video_testing::decodes_cleanly(output));

  // The same arguments with a missing input: the reject carries the message as a JSON string, with
  // no event line before it.
  args["inputPath"] = (out / "missing.mov").string();
  EXPECT_THAT(invoke("transcode_video_export", {{"args", args}}),
              ElementsAre("reject " +
                          nlohmann::json("No se encontró el archivo de entrada: " +
                                         (out / "missing.mov").string())
                              .dump()));
}

}  // namespace
