/*
 * Tests three things. The first is the scoring of gyroscope hints in ffprobe JSON. The second is
 * the probe that runs ffprobe on a file and turns its output into a hint record. The third is the
 * status lookup that finds a Gyroflow program and reads its version. Scoring is checked on
 * hand-written documents, and the probe on media generated by ffmpeg and on fixtures. In the
 * probe, a tool or file that cannot be analysed still gives a record, while a disallowed program,
 * an empty path or an input that is not a file is an error. The status tests hand
 * get_gyroflow_status an explicit list of candidate paths, and the not-installed case also empties
 * PATH.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "video/gyroflow_status.h"
#include "video_test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using video_testing::ScopedEnv;

namespace {

// Detail text shared by every record with no hint: a valid document with nothing in it, a document
// that is not an object, and a clean clip probed for real.
const std::string kNoHints =
    "Sin indicios de giroscopio. Gyroflow puede sincronizar por imagen (más lento).";

TEST(GyroHints, ScoresStreamsAndCamera) {
  // One JSON document and the whole record expected from it; detail is compared exactly,
  // punctuation and parentheses included.
  struct Case {
    std::string name;
    std::string document;
    bool has_hints;
    std::string confidence;
    std::string detail;
  };
  // The expected values show the scoring rules. A hint named by two streams is listed once. Camera
  // hints come before metadata hints. Two hints in one stream are listed in a fixed order, not in
  // the order the text gives them. A maker tag alone scores low or medium, a metadata stream
  // medium or high. A model appears lower-cased, with empty parentheses when absent. A make that
  // is not a string stops the fallback to the second maker key.
  const Case cases[] = {
      {"GoPro data stream and maker",
       R"({"streams":[{"codec_tag_string":"gpmd","codec_type":"data",
                      "tags":{"handler_name":"GoPro MET"}}],
           "format":{"tags":{"make":"GoPro"}}})",
       true, "high", "Indicios: cámara GoPro, metadatos GoPro/GPMF."},
      {"two gyro streams name the hint once",
       R"({"streams":[{"codec_name":"gyro"},{"tags":{"title":"Gyro track"}}]})", true, "high",
       "Indicios: pista de giroscopio."},
      {"Sony body with a model",
       R"({"format":{"tags":{"make":"Sony","model":"ILCE-7SM3"}}})", true, "low",
       "Indicios: cámara Sony (ilce-7sm3)."},
      {"Sony body without a model", R"({"format":{"tags":{"make":"SONY"}}})", true, "low",
       "Indicios: cámara Sony ()."},
      {"Apple's maker key", R"({"format":{"tags":{"com.apple.proapps.manufacturer":"DJI"}}})",
       true, "medium", "Indicios: cámara DJI."},
      {"a non-text maker does not fall back",
       R"({"format":{"tags":{"make":7,"com.apple.proapps.manufacturer":"DJI"}}})", false, "none",
       kNoHints},
      {"Sony metadata stream", R"({"streams":[{"handler_name":"Sony Meta"}]})", true, "medium",
       "Indicios: metadatos Sony."},
      {"Insta360 and DJI in one stream",
       R"({"streams":[{"tags":{"encoder":"Insta360 by DJI"}}]})", true, "high",
       "Indicios: metadatos DJI, metadatos Insta360."},
      {"nothing", R"({"streams":[{"codec_name":"h264","codec_type":"video"}],"format":{}})",
       false, "none", kNoHints},
      {"not an object", "[1,2]", false, "none", kNoHints},
  };
  // Each document is scored on its own; no state is kept between cases.
  for (const Case& c : cases) {
    // Puts the case name into any failure message, so a failing row in the table can be told
    // apart.
    SCOPED_TRACE(c.name);
    // Every document here is valid JSON, so parse does not throw; "[1,2]" parses but is not an
    // object and must score as no hint rather than fail.
    auto probe = gyroflow_status::score_gyro_hints(nlohmann::json::parse(c.document));
    EXPECT_EQ(probe.has_gyro_hints, c.has_hints);
    EXPECT_EQ(probe.confidence, c.confidence);
    EXPECT_EQ(probe.detail, c.detail);
  }
}

TEST(ProbeGyroflowInput, RunsTheRealFfprobe) {
  TempDir dir;
  fs::path gopro = dir / "gopro.mov";
  // A short test pattern whose container tags carry only a maker and a model, so only the camera
  // hint can fire; the expected confidence is therefore medium, not the high a metadata stream
  // would give.
  testing_support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:duration=0.2",
                               "-metadata", "make=GoPro", "-metadata", "model=HERO9", "-c:v",
                               "libx264", "-preset", "ultrafast", gopro.string()});
  // The first element is the program to run, the second the file to probe.
  auto found = gyroflow_status::probe_gyroflow_input({"ffprobe", gopro.string()});
  // On failure the error text is printed, so a missing ffprobe shows why.
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(core::json_compact(gyroflow_status::to_json(*found)),
            R"({"hasGyroHints":true,"confidence":"medium","detail":"Indicios: cámara GoPro."})");

  // An allowed name where no program is: the tool's failure is the record's, not an error.
  auto missing_tool = gyroflow_status::probe_gyroflow_input(
      {"/nowhere/FFPROBE", testing_support::media_fixture(testing_support::fixture::kClip).string()});
  // /nowhere/FFPROBE passes the allow-list although the name is upper-case, and the probe still
  // returns a record.
  ASSERT_TRUE(missing_tool) << missing_tool.error();
  // This is the same detail the damaged fixture gives below: a program that cannot start and a
  // file it cannot read end in one record.
  EXPECT_EQ(missing_tool->detail, "No se pudo analizar el archivo.");

  auto clip = gyroflow_status::probe_gyroflow_input(
      {"ffprobe", testing_support::media_fixture(testing_support::fixture::kClip).string()});
  ASSERT_TRUE(clip) << clip.error();
  // A readable clip with no hint gives the no-hint text, not the failure text, so the two details
  // tell "analysed, nothing found" from "not analysed".
  EXPECT_EQ(clip->detail, kNoHints);

  auto damaged = gyroflow_status::probe_gyroflow_input(
      {"ffprobe", testing_support::media_fixture(testing_support::fixture::kDamaged).string()});
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_EQ(core::json_compact(gyroflow_status::to_json(*damaged)),
            R"({"hasGyroHints":false,"confidence":"none","detail":"No se pudo analizar el archivo."})");
}

// The order of checks shows in the errors. /nowhere.mp4 does not exist, yet the program check
// answers first. An empty path fails before any file is looked at. A path that exists but is a
// folder is reported as a missing input.
TEST(ProbeGyroflowInput, ChecksTheToolThenTheFile) {
  // The error names only the base name of the rejected program, not its full path.
  EXPECT_EQ(gyroflow_status::probe_gyroflow_input({"/usr/bin/ffmpeg", "/nowhere.mp4"}).error(),
            "program not allowed: ffmpeg");
  EXPECT_EQ(gyroflow_status::probe_gyroflow_input({"", "/nowhere.mp4"}).error(),
            "invalid program path");
  TempDir dir;
  // The folder exists but is not a regular file, so it is refused as an input.
  EXPECT_EQ(gyroflow_status::probe_gyroflow_input({"ffprobe", dir.path().string()}).error(),
            "No se encontró el archivo de entrada: " + dir.path().string());
}

TEST(GyroflowStatus, NotInstalled) {
  TempDir empty;
  // With PATH pointing to an empty folder and no candidate paths, nothing can be found either way.
  ScopedEnv path("PATH", empty.path().string());
  auto status = gyroflow_status::get_gyroflow_status(std::vector<fs::path>{});
  // Fields with no value serialise as JSON null; the compact form also fixes the key order to_json
  // writes.
  EXPECT_EQ(core::json_compact(gyroflow_status::to_json(status)),
            R"({"installed":false,"binaryPath":null,"version":null,)"
            R"json("detail":"No instalado — descarga en gyroflow.xyz (app gratuita)"})json");
}

TEST(GyroflowStatus, VersionIsTheFirstLineTrimmed) {
  TempDir dir;
  // The fake prints a version line whose trimmed first line is expected as the version.
  fs::path program = video_testing::write_fake_gyroflow(dir.path(), video_testing::FakeGyroflow::succeeds);
  std::vector<fs::path> apps = {program};
  auto status = gyroflow_status::get_gyroflow_status(apps);
  // ordered_json keeps insertion order, so this compact text matches the key order of to_json; the
  // detail joins the path and the version with " — ".
  EXPECT_EQ(core::json_compact(gyroflow_status::to_json(status)),
            core::json_compact(nlohmann::ordered_json{
                {"installed", true},
                {"binaryPath", program.string()},
                {"version", "Gyroflow v1.5.4 (fake)"},
                {"detail", program.string() + " — Gyroflow v1.5.4 (fake)"}}));
}

TEST(GyroflowStatus, WithoutAVersionTheDetailIsThePath) {
  TempDir dir;
  // One script prints nothing and exits 0; the other prints a version but exits 3, so output from
  // a failed run is not taken as a version.
  for (const char* body : {"#!/bin/sh\nexit 0\n", "#!/bin/sh\necho 1.0\nexit 3\n"}) {
    // The same path is rewritten on each pass, so the second script replaces the first.
    fs::path program = testing_support::write_script(dir / "gyroflow", body);
    auto status = gyroflow_status::get_gyroflow_status(std::vector<fs::path>{program});
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.version, std::nullopt);
    EXPECT_EQ(status.detail, program.string());
  }
  // Found but not runnable at all: still installed.
  fs::path not_executable = testing_support::write_file(dir / "other", "data");
  // A plain data file with no execute permission still counts as installed, but has no version.
  auto status = gyroflow_status::get_gyroflow_status(std::vector<fs::path>{not_executable});
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.version, std::nullopt);
}

}  // namespace
