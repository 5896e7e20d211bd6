// The LUT commands and the droplet status through the real dispatch, as the page reaches them.

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Sends the payload as JSON text through the command dispatch and returns the lines it answers.
// Progress lines begin with "event"; the last line begins with "resolve" or "reject" and is
// followed by JSON.
std::vector<std::string> invoke(const std::string& command, const nlohmann::json& payload) {
  return testing_support::invoke_lines(command, payload.dump());
}

TEST(LutCommands, QuickCommandsAnswerThroughTheTable) {
  TempDir luts;
  write_file(luts / "b.cube", "");
  write_file(luts / "A.cube", "");
  // b.cube is written before A.cube, yet A.cube comes first: the listing is sorted, not given in
  // creation order. The expected line is the JSON array of full paths after "resolve ".
  EXPECT_THAT(invoke("list_cube_luts", {{"directory", luts.path().string()}}),
              ElementsAre(nlohmann::json::array({(luts / "A.cube").string(), (luts / "b.cube").string()})
                              .dump()
                              .insert(0, "resolve ")));
  // A folder that does not exist resolves to an empty list instead of rejecting.
  EXPECT_THAT(invoke("list_cube_luts", {{"directory", (luts / "missing").string()}}), ElementsAre("resolve []"));
  // No Apple Compressor on this machine.
  EXPECT_THAT(invoke("get_tintora_export_status", nlohmann::json::object()),
              ElementsAre(StartsWith(R"(resolve {"compressorReady":false,"presetReady":)")));
  // Answers false as a bare JSON boolean, not an object.
  EXPECT_THAT(invoke("compressor_export_available", nlohmann::json::object()), ElementsAre("resolve false"));
}

TEST(LutCommands, ApplyLutExportAnswersTheOutputPathAfterItsEvents) {
  TempDir temp;
  std::string clip = testing_support::media_fixture(testing_support::fixture::kClip).string();
  // A 3D LUT of size 2 needs 2×2×2 = 8 rows; these map each corner to itself.
  fs::path lut = write_file(temp / "identity.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  fs::path output = temp / "out.mov";
  // Keys are camelCase, as the page sends them; all keys are given, so the command fails on none.
  nlohmann::json args = {{"ffmpegPath", "ffmpeg"},      {"ffprobePath", "ffprobe"},  {"inputPath", clip},
                         {"outputPath", output.string()}, {"lutPath", lut.string()}, {"bitratePreset", "archivo"},
                         {"containerFormat", "mov"},     {"videoCodec", "h264"},     {"resolutionPreset", "original"},
                         {"sharpenAmount", 0},           {"exportEngine", "ffmpeg"}, {"stabilizeEnabled", false},
                         {"stabilizeEngine", "vidstab"}, {"stabilizeSmoothing", 40}, {"stabilizeShakiness", 7},
                         {"stabilizeZoom", 4},           {"gyroflowSmoothness", 0.5}};
  // The export's arguments travel nested under "args".
  auto lines = invoke("apply_lut_export", {{"args", args}});
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), StartsWith("event export-progress "));
  // The last line resolves with the output path as a JSON string, after every progress event.
  EXPECT_EQ(lines.back(), "resolve " + nlohmann::json(output.string()).dump());
  EXPECT_TRUE(fs::is_regular_file(output));

  // Only the engine changes, so the reject that follows comes from the engine check alone, before
  // any encode.
  args["exportEngine"] = "tintora";
  EXPECT_THAT(invoke("apply_lut_export", {{"args", args}}),
              ElementsAre(R"(reject "TINTORA requiere Apple Compressor. Instálalo o elige VideoToolbox.")"));
}

}  // namespace
