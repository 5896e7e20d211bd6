/*
 * Tests the Gyroflow export helpers: parsing progress lines, the preset and output-settings JSON,
 * the temporary intermediate name, locating the binary, and whole runs of
 * run_gyroflow_intermediate against fake Gyroflow scripts. The GyroflowRun fixture writes the fake
 * chosen by a FakeGyroflow value into its tools folder and puts that folder at the front of PATH
 * for one call. It clears application_paths so only the fake can be found, then reads back the
 * arguments the fake recorded. ScopedTempFolder decides where intermediates are written, so each
 * test can check the file lands there and that failures leave that folder empty.
 */
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "video/gyroflow_export.h"
#include "video_test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ProgressRecorder;
using video_testing::FakeGyroflow;
using video_testing::ScopedEnv;
using video_testing::path_with_prefix;
using video_testing::ScopedTempFolder;

namespace {

TEST(GyroflowProgressLine, Forms) {
  struct Case {
    std::string line;
    std::optional<double> pct;
  };
  // An optional "progress:" prefix, surrounding whitespace, one sign at most, an exponent and a
  // trailing "%" are all accepted. A prefixed 120 is clamped to 100, while a bare 150 is rejected.
  // Negative values clamp to 0, and NaN, infinity and text without a number give nothing.
  const Case cases[] = {
      {"progress: 45.5", 45.5},
      {"progress:120", 100},
      {"62.5", 62.5},
      {"150", std::nullopt},
      {"  37% done", 37},
      {"-5%", 0},
      {"Rendering frame 10", std::nullopt},
      {"progress", std::nullopt},
      {"progress: -3", 0},
      {"progress: 1e1", 10},
      {"\tprogress: +7 \r", 7},
      {"progress: +-7", std::nullopt},
      {"+-7%", std::nullopt},
      {"++7", std::nullopt},
      {"+7.5e0", 7.5},
      {"100", 100},
      {"nan", std::nullopt},
      {"inf%", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(gyroflow_export::parse_progress_line(c.line), c.pct);
  }
}

TEST(GyroflowPreset, CompactSortedWithSmoothnessLimited) {
  // Keys come out sorted and without spaces. Smoothness is clamped to [0.1, 1.5], so 0.05 becomes
  // 0.1 and 2.0 becomes 1.5. 1.0 keeps its decimal point.
  EXPECT_EQ(gyroflow_export::preset_json(0.45),
            R"({"stabilization":{"adaptive_zoom_method":1,"fov":1.0,"max_zoom":1.35,)"
            R"("smoothness":0.45},"version":2})");
  EXPECT_THAT(gyroflow_export::preset_json(0.05), HasSubstr(R"("smoothness":0.1})"));
  EXPECT_THAT(gyroflow_export::preset_json(2.0), HasSubstr(R"("smoothness":1.5})"));
  EXPECT_THAT(gyroflow_export::preset_json(1.0), HasSubstr(R"("smoothness":1.0})"));
}

TEST(GyroflowOutputSettings, NameTheIntermediateExactly) {
  // The path is split into folder and file name, and the quotes in the folder are escaped in the
  // JSON.
  auto settings =
      gyroflow_export::output_settings_json("/tmp/a \"b\"/quorvex-gyroflow-it's-12.mov");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings,
            R"({"output":{"audio":true,"codec":"ProRes","output_extension":"mov",)"
            R"("output_filename":"quorvex-gyroflow-it's-12.mov","output_folder":"/tmp/a \"b\"",)"
            R"("use_gpu":true}})");
  // A name with no folder part is refused, and so is a file name with a byte that cannot be read
  // as text.
  EXPECT_EQ(gyroflow_export::output_settings_json("bare.mov").error(), "Ruta de salida inválida.");
  EXPECT_EQ(gyroflow_export::output_settings_json("/tmp/bad\xff.mov").error(),
            "Nombre de archivo de salida inválido.");
}

TEST(GyroflowIntermediatePath, CarriesTheProcessIdARandomPartAndTheOutputStem) {
  ScopedTempFolder temp;
  // Only the last extension is dropped from the stem, so "Día 1.final" keeps its inner dot.
  std::string name = gyroflow_export::gyroflow_intermediate_path("/out/Día 1.final.mp4").filename();
  EXPECT_TRUE(video_testing::is_temporary_name(name, "gyroflow", "Día 1.final", "mov")) << name;
  EXPECT_EQ(gyroflow_export::gyroflow_intermediate_path("/out/x.mp4").parent_path(), temp.path());
  // A path with no file name falls back to the stem "export".
  name = gyroflow_export::gyroflow_intermediate_path("/").filename();
  EXPECT_TRUE(video_testing::is_temporary_name(name, "gyroflow", "export", "mov")) << name;
}

TEST(LocateGyroflow, ApplicationPathsThenPath) {
  TempDir dir;
  fs::path app = testing_support::write_script(dir / "Gyroflow.app/gyroflow", "#!/bin/sh\n");
  fs::create_directories(dir / "bin" / "gyroflow");  // a folder does not count
  fs::path on_path = testing_support::write_script(dir / "bin2" / "gyroflow", "#!/bin/sh\n");
  ScopedEnv path("PATH", path_with_prefix((dir / "bin").string() + ":" + (dir / "bin2").string()));

  // Application paths are tried in order and a missing one is skipped. PATH is searched only when
  // none of them exists.
  std::vector<fs::path> apps = {dir / "missing", app};
  EXPECT_EQ(gyroflow_export::locate_gyroflow_binary(apps), app);
  // The "bin" entry comes first on PATH but holds a folder named gyroflow, so the script in "bin2"
  // is the one found.
  EXPECT_EQ(gyroflow_export::locate_gyroflow_binary(std::vector<fs::path>{dir / "missing"}),
            on_path);
}

TEST(LocateGyroflow, AnEmptyPathEntryIsTheCurrentFolder) {
  TempDir dir;
  testing_support::write_script(dir / "gyroflow", "#!/bin/sh\necho here\n");
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ScopedEnv path("PATH", path_with_prefix(""));  // PATH now begins with an empty entry
  auto found = gyroflow_export::locate_gyroflow_binary(std::vector<fs::path>{});
  std::string started = found ? gyroflow_export::program_to_start(*found) : "";
  fs::current_path(previous);
  // A match through an empty PATH entry is returned as a bare relative name.
  EXPECT_EQ(found, fs::path("gyroflow"));
  // The "./" prefix makes the start use the file in the current folder instead of a PATH search
  // for the bare name.
  EXPECT_EQ(started, "./gyroflow");
}

class GyroflowRun : public ::testing::Test {
 protected:
  void SetUp() override { clip_ = testing_support::media_fixture(testing_support::fixture::kClip); }

  // PATH holds the fake only for this call, and the output name mixes a space, an apostrophe, a
  // comma and a colon.
  Result<fs::path> run(FakeGyroflow behaviour, double smoothness = 0.45,
                       gyroflow_export::GyroflowSetup setup = {}) {
    video_testing::write_fake_gyroflow(tools_.path(), behaviour);
    ScopedEnv path("PATH", path_with_prefix(tools_.path().string()));
    setup.application_paths = {};
    return gyroflow_export::run_gyroflow_intermediate(log_.app(), smoothness, clip_.string(),
                                                      "/exports/it's, a: take.mp4", setup);
  }

  // The fake records each argument it received on its own line in arguments.txt inside the tools
  // folder.
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream text(testing_support::read_file(tools_ / "arguments.txt"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  fs::path clip_;
  TempDir tools_;
  ProgressRecorder log_;
};

TEST_F(GyroflowRun, WritesTheIntermediateWithThrottledEvents) {
  ScopedTempFolder temp;
  auto written = run(FakeGyroflow::succeeds, 0.05);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->parent_path(), temp.path());
  EXPECT_TRUE(video_testing::is_temporary_name(written->filename().string(), "gyroflow", "it's, a: take", "mov"))
      << written->filename();
  // The fake writes a real video file, and probing it confirms an h264 stream.
  EXPECT_EQ(video_testing::first_stream(video_testing::probe_file(*written), "video")
                .value("codec_name", ""),
            "h264");

  // The exact command line, the settings naming where the file went.
  auto settings = gyroflow_export::output_settings_json(*written);
  // The 0.05 requested above reaches the command as the preset for 0.1, its clamped value.
  EXPECT_THAT(arguments(),
              ElementsAre(clip_.string(), "-f", "--stdout-progress", "--preset",
                          gyroflow_export::preset_json(0.1), "-p", *settings, "-r", "apple m"));

  // 0.3 moves less than 0.4 from the start; 120 and 100 are sent as 99; 100 only at the end.
  std::vector<std::pair<double, std::string>> events;
  for (const auto& event : log_.events()) events.emplace_back(event.pct, event.label);
  const std::string label = "Estabilizando con Gyroflow…";
  EXPECT_THAT(events, ElementsAre(std::pair{0.0, label}, std::pair{12.5, label},
                                  std::pair{25.0, label}, std::pair{40.0, label},
                                  std::pair{62.5, label}, std::pair{99.0, label},
                                  std::pair{100.0, "Estabilización Gyroflow lista."}));
  fs::remove(*written);
  // Once the intermediate is removed, the temporary folder is empty: the run left nothing else
  // there.
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(GyroflowRun, FailuresAnswerTheirTextAndLeaveNothing) {
  struct Case {
    FakeGyroflow behaviour;
    std::string answer;
  };
  const Case cases[] = {
      {FakeGyroflow::fails,
       "Gyroflow falló (código 2):\nerror line 8\nerror line 7\nerror line 6\nerror line 5\n"
       "error line 4\nerror line 3"},
      {FakeGyroflow::killed, "Gyroflow finalizó con código -1"},
      {FakeGyroflow::writes_nothing,
       "Gyroflow no generó el archivo estabilizado. Comprueba que el clip tenga datos de "
       "giroscopio o ábrelo en Gyroflow para verificar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh temporary folder for each case, so the emptiness check sees only that case's
    // leftovers.
    ScopedTempFolder temp;
    auto written = run(c.behaviour);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.answer);
    EXPECT_TRUE(temp.entries().empty());
    // The events recorder is shared by every case, so only the last event is checked here.
    EXPECT_NE(log_.events().back().label, "Estabilización Gyroflow lista.");
  }
}

TEST_F(GyroflowRun, OutputAfterALineThatIsNotTextIsDrainedWithoutProgress) {
  ScopedTempFolder temp;
  auto written = run(FakeGyroflow::binary_line, 0.45,
                     {.exit_poll_interval = std::chrono::milliseconds(20),
                      .time_limit = std::chrono::seconds(120)});
  ASSERT_TRUE(written) << written.error();
  std::vector<double> pcts;
  for (const auto& event : log_.events()) pcts.push_back(event.pct);
  // 80 comes after the line that is not text: only the lines before it count.
  EXPECT_THAT(pcts, ElementsAre(0, 12.5, 25, 40, 62.5, 99, 100));
  fs::remove(*written);
}

TEST_F(GyroflowRun, AHangingRunIsKilledAtTheTimeLimit) {
  ScopedTempFolder temp;
  auto started = std::chrono::steady_clock::now();
  auto written = run(FakeGyroflow::hangs, 0.45,
                     {.exit_poll_interval = std::chrono::milliseconds(20),
                      .time_limit = std::chrono::milliseconds(300)});
  // Killed, not waited out: the fake sleeps 600 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Gyroflow excedió el tiempo máximo de espera.");
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(GyroflowRun, ChecksBeforeStarting) {
  ScopedTempFolder temp;
  // PATH is replaced, not prefixed, so no other gyroflow can be found.
  ScopedEnv path("PATH", tools_.path().string());  // only a folder without Gyroflow yet
  auto missing = gyroflow_export::run_gyroflow_intermediate(log_.app(), 0.45, clip_.string(),
                                                            "/out/x.mp4", {.application_paths = {}});
  EXPECT_EQ(missing.error(),
            "Gyroflow no está instalado. Descárgalo gratis en https://gyroflow.xyz y arrástralo a "
            "/Applications.");

  video_testing::write_fake_gyroflow(tools_.path(), FakeGyroflow::succeeds);
  auto no_input = gyroflow_export::run_gyroflow_intermediate(
      log_.app(), 0.45, (tools_ / "none.mp4").string(), "/out/x.mp4", {.application_paths = {}});
  EXPECT_EQ(no_input.error(), "No se encontró el archivo de entrada: " + (tools_ / "none.mp4").string());
  // Neither check sends an event or starts the fake, as the missing arguments.txt shows.
  EXPECT_TRUE(log_.events().empty());
  EXPECT_FALSE(fs::exists(tools_ / "arguments.txt"));
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(GyroflowRun, TheTemporaryFolderIsCreatedWhenMissing) {
  ScopedTempFolder temp;
  // TMPDIR names two folder levels that do not exist yet; the run must create them before writing
  // the intermediate there.
  ScopedEnv tmpdir("TMPDIR", (temp.path() / "not" / "yet").string());
  auto written = run(FakeGyroflow::succeeds);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->parent_path(), temp.path() / "not" / "yet");
}

}  // namespace
