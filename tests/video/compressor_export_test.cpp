/*
 * Tests the export that hands a LUT job to the Compressor program: rewriting a setting template so
 * its first job resource points at the LUT, sizing and timing the wait for an output Compressor
 * writes after its command line returns, whole runs against a fake Compressor script, and the
 * readiness status. Wait tests grow files from a thread or from progress callbacks to control what
 * each poll sees. CompressorRun builds every path the run looks at inside one TempDir and installs
 * scripts that log what they receive, so tests can inspect the submission and check that each
 * run's temporary folder is removed.
 */
#include "video/compressor_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "support/working_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace compressor_export;
using namespace std::chrono_literals;
using testing_support::ProgressEvent;
using testing_support::ProgressRecorder;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;
using ::testing::StartsWith;

// The label every wait event carries until the closing one.
constexpr std::string_view kLabel = "Aplicando LUT y exportando (TINTORA)…";

TEST(CompressorSetting, FileUrlsEncodeEachComponent) {
  struct Case {
    std::string path;
    std::string url;
  };
  const Case cases[] = {
      {"/Users/ana/LUT 1.cube", "file:///Users/ana/LUT%201.cube"},
      {"/Users/ana/LUTs/Cámara 1.cube", "file:///Users/ana/LUTs/C%C3%A1mara%201.cube"},
      {"/luts/it's: día 2.cube", "file:///luts/it%27s%3A%20d%C3%ADa%202.cube"},
      {"/a/./b/../c~d_e-f.cube", "file:///a/b/../c~d_e-f.cube"},
      {"/bad/\xFF.cube", "file:///bad/%EF%BF%BD.cube"},
      {"relative/x.cube", "file://relative/x.cube"},
      {"/", "file://"},  // the last "/" goes whenever there is one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_url(c.path), c.url);
  }
}

// Only the url of the first _QM_JOB_RESOURCE_ element changes; an element without url, a value
// never closed, and empty text come back unchanged.
TEST(CompressorSetting, OnlyTheFirstJobResourceUrlChanges) {
  struct Case {
    std::string_view setting;
    std::string_view rewritten;
  };
  const Case cases[] = {
      {R"(<a><_QM_JOB_RESOURCE_ url="file:///old.cube"/><_QM_JOB_RESOURCE_ url="file:///two.cube"/></a>)",
       R"(<a><_QM_JOB_RESOURCE_ url="NEW"/><_QM_JOB_RESOURCE_ url="file:///two.cube"/></a>)"},
      {R"(<_QM_JOB_RESOURCE_ url=""/>)", R"(<_QM_JOB_RESOURCE_ url="NEW"/>)"},
      {R"(<a><_QM_JOB_RESOURCE_ path="x"/></a>)", R"(<a><_QM_JOB_RESOURCE_ path="x"/></a>)"},
      {R"(<_QM_JOB_RESOURCE_ url="never closed)", R"(<_QM_JOB_RESOURCE_ url="never closed)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(setting_with_url(c.setting, "NEW"), c.rewritten);
  }
}

// The LUT is reached through a symlinked folder, and the written URL names the canonical path
// instead.
TEST(CompressorSetting, TheWrittenSettingPointsAtTheLutsRealPath) {
  TempDir temp;
  fs::path lut = write_file(temp / "LUTs" / "Cámara 1.cube", "LUT_3D_SIZE 2\n");
  fs::create_directory_symlink(temp / "LUTs", temp / "link");
  fs::path setting = write_file(temp / "template.compressorsetting",
                                R"(<s><_QM_JOB_RESOURCE_ url="file:///old.cube" role="lut"/></s>)");
  ASSERT_TRUE(write_setting_with_lut(setting, temp / "link" / "Cámara 1.cube", temp / "out.compressorsetting"));
  EXPECT_EQ(testing_support::read_file(temp / "out.compressorsetting"),
            "<s><_QM_JOB_RESOURCE_ url=\"" + file_url(fs::canonical(lut)) + "\" role=\"lut\"/></s>");

  // A LUT that does not exist is written as given.
  ASSERT_TRUE(write_setting_with_lut(setting, "/nowhere/x y.cube", temp / "out2.compressorsetting"));
  EXPECT_THAT(testing_support::read_file(temp / "out2.compressorsetting"),
              ::testing::HasSubstr(R"(url="file:///nowhere/x%20y.cube")"));
}

// Reading the template and writing the destination fail with different prefixes, and a template
// that is not valid UTF-8 is refused.
TEST(CompressorSetting, UnreadableTemplatesAndUnwritableDestinationsAreReported) {
  TempDir temp;
  fs::path good = write_file(temp / "good.compressorsetting", "x");
  fs::path latin1 = write_file(temp / "latin1.compressorsetting", "c\xE1mara");
  struct Case {
    fs::path setting;
    fs::path destination;
    std::string error;
  };
  const Case cases[] = {
      {temp / "missing", temp / "a", "No se pudo leer el preset TINTORA: No such file or directory (os error 2)"},
      {temp.path(), temp / "b", "No se pudo leer el preset TINTORA: Is a directory (os error 21)"},
      {latin1, temp / "c", "No se pudo leer el preset TINTORA: stream did not contain valid UTF-8"},
      {good, temp / "no" / "folder", "No se pudo preparar el preset: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto written = write_setting_with_lut(c.setting, temp / "x.cube", c.destination);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
}

// From the rows: the limit is 8 s per second of duration, truncated, with a 120 s floor (100.9 s
// gives 807, 10 s gives 120), and the expected size is 6,250,000 bytes per second. Zero or
// negative durations expect 1 byte; a huge one holds both at UINT64_MAX.
TEST(CompressorWait, ExpectedSizeAndLimitFollowTheDuration) {
  struct Case {
    double duration;
    uint64_t limit;
    uint64_t expected;
  };
  const Case cases[] = {
      {10, 120, 62'500'000}, {16, 128, 100'000'000}, {100.9, 807, 630'625'000}, {60, 480, 375'000'000},
      {0, 120, 1},           {-5, 120, 1},           {1e300, UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(wait_limit_seconds(c.duration), c.limit);
    EXPECT_EQ(expected_output_bytes(c.duration), c.expected);
  }
}

// Uses the ffprobe on PATH against real fixtures; the one-second clip must read close to 1.0.
TEST(CompressorWait, ProbesTheContainerDurationWithTheRealFfprobe) {
  auto clip = probe_duration_sec("ffprobe", testing_support::media_fixture(testing_support::fixture::kClip).string());
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_NEAR(*clip, 1.0, 0.1);

  struct Case {
    std::string ffprobe;
    std::string input;
    std::string error;
  };
  // A damaged file, an image without duration and an ffprobe that cannot start each give a
  // distinct message.
  const Case cases[] = {
      {"ffprobe", testing_support::media_fixture(testing_support::fixture::kDamaged).string(),
       "ffprobe no pudo leer la duración del vídeo"},
      {"ffprobe", testing_support::media_fixture(testing_support::fixture::kPng).string(),
       "Duración de vídeo inválida"},  // a still image has no duration: "N/A"
      {"/nonexistent/ffprobe", "x.mov", "No se pudo ejecutar ffprobe: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto duration = probe_duration_sec(c.ffprobe, c.input);
    ASSERT_FALSE(duration);
    EXPECT_EQ(duration.error(), c.error);
  }
}

// Grows a file on its own thread, the way Compressor writes its output after the command line
// has returned.
class GrowingFile {
 public:
  // Append mode creates the file if missing before resize_file sets its size; the jthread joins on
  // destruction, so the writer finishes before the TempDir declared earlier is removed.
  GrowingFile(fs::path path, std::vector<uint64_t> sizes, std::chrono::milliseconds step)
      : thread_([path = std::move(path), sizes = std::move(sizes), step] {
          for (uint64_t size : sizes) {
            { std::ofstream touch(path, std::ios::app); }
            fs::resize_file(path, size);
            std::this_thread::sleep_for(step);
          }
        }) {}

 private:
  std::jthread thread_;
};

// 0.001 s expects 6,250 bytes, so the last size 5,000 reports 80; the wait ends once the size
// stops changing, with the closing event at 100.
TEST(CompressorWait, FinishesWhenTheSizeHoldsStillForFivePolls) {
  TempDir temp;
  ProgressRecorder progress;
  CompressorSetup setup{.poll_interval = 20ms, .time_limit = 60s};
  // A duration of 0.001 s expects 6,250 bytes; the file ends at 5,000 (80 percent).
  GrowingFile writer(temp / "out.mov", {1000, 5000}, 30ms);
  auto waited = wait_for_compressor_output(progress.app(), (temp / "out.mov").string(), 0.001, setup);
  ASSERT_TRUE(waited) << waited.error();
  auto events = progress.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (ProgressEvent{2, std::string(kLabel)}));
  EXPECT_EQ(events.back(), (ProgressEvent{100, "Finalizando…"}));
  EXPECT_EQ(events[events.size() - 2], (ProgressEvent{80, std::string(kLabel)}));
}

// 625 of 6,250 bytes is 10 percent, below a quarter, so a still file is accepted only when the
// time limit runs out, after events at 2 and 10.
TEST(CompressorWait, AcceptsAFileThatStoppedBelowAQuarterOnlyAtTheLimit) {
  TempDir temp;
  ProgressRecorder progress;
  write_file(temp / "out.mov", std::string(625, 'x'));  // 10 percent of 6,250 bytes
  auto start = std::chrono::steady_clock::now();
  auto waited = wait_for_compressor_output(progress.app(), (temp / "out.mov").string(), 0.001,
                                           {.poll_interval = 20ms, .time_limit = 400ms});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(progress.events(), (std::vector<ProgressEvent>{{2, std::string(kLabel)}, {10, std::string(kLabel)}}));
}

// Each event grows the file, so no poll can find it unchanged.
TEST(CompressorWait, ASizeThatKeepsChangingSendsAnEventEveryPoll) {
  TempDir temp;
  ProgressRecorder progress;
  const fs::path output = write_file(temp / "out.mov", std::string(2000, 'x'));
  // A byte more each time the wait reports the file: every poll finds a new size, however late
  // this machine runs the writer.
  progress.on_event = [&](const ProgressEvent&) { fs::resize_file(output, fs::file_size(output) + 1); };
  auto waited = wait_for_compressor_output(progress.app(), output.string(), 0.001,
                                           {.poll_interval = 25ms, .time_limit = 2s});
  ASSERT_TRUE(waited) << waited.error();
  auto events = progress.events();
  // One event for the start and about one per poll; none at 100 while the size moves.
  EXPECT_GE(events.size(), 8u);
  EXPECT_NE(events.back().pct, 100);
}

// A missing and an empty file both fail at the limit with the same message.
TEST(CompressorWait, NoOutputByTheLimitFails) {
  TempDir temp;
  ProgressRecorder progress;
  write_file(temp / "empty.mov", "");
  for (const fs::path& output : {temp / "missing.mov", temp / "empty.mov"}) {
    auto waited =
        wait_for_compressor_output(progress.app(), output.string(), 10, {.poll_interval = 20ms, .time_limit = 100ms});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "Compressor no generó el archivo de salida a tiempo: " + output.string());
  }
}

// A resource root, an /Applications stand-in and a temporary folder, all under one TempDir.
class CompressorRun : public testing::Test {
 protected:
  // Every place the run looks is under temp_; the long limit matters only if a run never settles.
  void SetUp() override {
    setup_.compressor_programs = {temp_ / "Applications/Compressor.app/Contents/MacOS/Compressor"};
    setup_.installed_droplets = {temp_ / "Applications/TINTORA - SLOG3.app", temp_ / "Applications/Qrx LUT.app"};
    setup_.temp_parent = temp_ / "tmp";
    setup_.poll_interval = 20ms;
    setup_.time_limit = 60s;  // generous: a run that settles ends long before
    app_.resource_dir = temp_ / "Resources";
    lut_ = write_file(temp_ / "LUTs" / "Cámara 1.cube", "LUT_3D_SIZE 2\n");
    input_ = testing_support::media_fixture(testing_support::fixture::kClip).string();
  }
  // Reports to progress_ but carries app_'s resource folder, where the setting template lives.
  AppHandle app() {
    AppHandle app = progress_.app();
    app.resource_dir = app_.resource_dir;
    return app;
  }
  // A template with one job resource, whose URL the run must rewrite.
  fs::path install_setting() {
    return write_file(*app_.resource_dir / kSettingFileName,
                      R"(<s><_QM_JOB_RESOURCE_ url="file:///old.cube"/></s>)");
  }
  // A Compressor that logs what it was given and how its setting looked, then, as the real one
  // does once the job is queued, returns and writes the output from the background.
  void install_compressor(std::string_view after_submit) {
    // In the fake, $6 is the setting path and $8 the output path; it records the arguments, a copy
    // of the setting, the setting folder's permission bits, and whether an output already existed.
    write_script(setup_.compressor_programs.front(),
                 fmt::format(R"sh(#!/bin/bash
log='{0}'
printf '%s\n' "$@" > "$log/args"
cp "$6" "$log/setting"
stat -c %a "$(dirname "$6")" > "$log/mode"
[ -e "$8" ] && echo present > "$log/old-output"
{1}
)sh",
                             temp_.path().string(), after_submit));
  }
  std::vector<std::string> logged_args() {
    std::vector<std::string> lines;
    std::ifstream in(temp_ / "args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // True once no run folder is left under temp_parent, or the parent itself is gone.
  bool run_folders_gone() {
    std::error_code ignored;
    return !fs::exists(setup_.temp_parent, ignored) || fs::is_empty(setup_.temp_parent);
  }
  Result<std::string> run(const std::string& output) {
    return run_tintora_compressor_export(app(), "ffprobe", input_, output, lut_.string(), setup_);
  }

  // temp_ is declared first so it exists when working_folder_ is built from it and is removed
  // after every other member.
  TempDir temp_;
  testing_support::WorkingFolder working_folder_{temp_ / "work"};
  CompressorSetup setup_;
  AppHandle app_;
  ProgressRecorder progress_;
  fs::path lut_;
  std::string input_;
};

// 7,000,000 of 6,250,000 expected bytes would exceed 100, so the wait reports 99 before the
// closing event. The callback blocks on later wait events until the fake has written everything,
// so polls during the gap cannot count as still.
TEST_F(CompressorRun, SubmitsTheRewrittenSettingAndFinishesWhenTheOutputSettles) {
  install_setting();
  // The 1 s clip expects 6,250,000 bytes; sparse growth to 7 MB passes the quarter. The fake
  // marks when it has written everything.
  const fs::path written = temp_ / "written";
  install_compressor(fmt::format(
      R"((truncate -s 3000000 "$8"; sleep 0.05; truncate -s 7000000 "$8"; touch '{}') &)", written.string()));
  // However late the fake gets to its second size, the wait does not count still polls meanwhile.
  progress_.on_event = [&](const ProgressEvent& event) {
    if (event.label == kLabel && event.pct > 2) {
      EXPECT_TRUE(testing_support::wait_for_file(written)) << "the fake Compressor never wrote its whole output";
    }
  };
  std::string output = (temp_ / "out folder" / "new" / "clip out.mov").string();
  auto answer = run(output);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, output);

  auto args = logged_args();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "-batchname");
  // The batch name carries this process's id.
  EXPECT_EQ(args[1], fmt::format("Solvane Tools {}", ::getpid()));
  EXPECT_EQ(args[2], "-jobpath");
  EXPECT_EQ(args[3], input_);
  EXPECT_EQ(args[4], "-settingpath");
  EXPECT_EQ(fs::path(args[5]).filename(), kSettingFileName);
  // The setting is a copy in a per-run folder named with the process id, under temp_parent.
  EXPECT_THAT(fs::path(args[5]).parent_path().filename().string(),
              StartsWith(fmt::format("quorvex-compressor-{}-", ::getpid())));
  EXPECT_EQ(fs::path(args[5]).parent_path().parent_path(), setup_.temp_parent);
  EXPECT_EQ(args[6], "-locationpath");
  EXPECT_EQ(args[7], output);
  // The run folder is readable by its owner alone.
  EXPECT_EQ(testing_support::read_file(temp_ / "mode"), "700\n");
  EXPECT_EQ(testing_support::read_file(temp_ / "setting"),
            R"(<s><_QM_JOB_RESOURCE_ url=")" + file_url(fs::canonical(lut_)) + R"("/></s>)");
  EXPECT_THAT(file_url(fs::canonical(lut_)), ::testing::EndsWith("/LUTs/C%C3%A1mara%201.cube"));

  auto events = progress_.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], (ProgressEvent{0, "Preparando conversión…"}));
  EXPECT_EQ(events[1], (ProgressEvent{2, std::string(kLabel)}));
  EXPECT_EQ(events.back(), (ProgressEvent{100, "Finalizando…"}));
  EXPECT_EQ(events[events.size() - 2], (ProgressEvent{99, std::string(kLabel)}));
  EXPECT_TRUE(run_folders_gone());
}

// The fake logs whether the output existed when it started; 1,000,000 of 6,250,000 bytes is 16
// percent, below a quarter, so the run is accepted at the short limit.
TEST_F(CompressorRun, AnOldOutputIsDeletedBeforeCompressorStarts) {
  install_setting();
  install_compressor(R"(head -c 1000000 /dev/zero > "$8")");
  std::string output = write_file(temp_ / "old.mov", "old export").string();
  setup_.time_limit = 200ms;  // 1 MB stays below a quarter of 6.25 MB: accepted at the limit
  auto answer = run(output);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(temp_ / "old-output"));
  EXPECT_EQ(fs::file_size(output), 1'000'000u);
  EXPECT_EQ(progress_.events().back(), (ProgressEvent{16, std::string(kLabel)}));
  EXPECT_TRUE(run_folders_gone());
}

// Each case fails one step; the run must answer its text and remove its temporary folder whatever
// the step. A signal-killed Compressor reports code -1.
TEST_F(CompressorRun, FailuresAnswerTheirTextAndLeaveNoRunFolder) {
  struct Case {
    std::string_view name;
    bool setting;
    std::string compressor;  // empty: none installed
    std::string input;
    std::string lut;
    std::string output;
    std::string error;
  };
  std::string lut = lut_.string();
  std::string out = (temp_ / "out.mov").string();
  fs::create_directories(temp_ / "a folder.mov" / "inside");
  write_file(temp_ / "blocker", "a file where a folder should be");
  // Cut short at their NUL bytes, these paths would name the clip, the LUT and another file.
  const std::string nul = std::string("\0", 1);
  write_file(temp_ / "other", "another file");
  const Case cases[] = {
      {"no compressor", true, "", input_, lut, out,
       "Apple Compressor no está instalado. Instálalo desde la App Store o el bundle de Final Cut Pro."},
      {"no setting", false, "exit 0", input_, lut, out, "No se encontró el preset TINTORA empaquetado en la aplicación."},
      {"no input", true, "exit 0", "/nowhere/in.mov", lut, out, "No se encontró el archivo de entrada: /nowhere/in.mov"},
      {"no lut", true, "exit 0", input_, "/nowhere/x.cube", out, "No se encontró el LUT: /nowhere/x.cube"},
      {"input with a NUL byte", true, "exit 0", input_ + nul + "x", lut, out,
       "No se encontró el archivo de entrada: " + input_ + nul + "x"},
      {"lut with a NUL byte", true, "exit 0", input_, lut + nul + "x", out, "No se encontró el LUT: " + lut + nul + "x"},
      {"output folder with a NUL byte", true, "exit 0", input_, lut, (temp_ / ("x" + nul) / "out.mov").string(),
       fmt::format("No se pudo crear la carpeta de salida ({}): file name contained an unexpected NUL byte",
                   (temp_ / ("x" + nul)).string())},
      {"output with a NUL byte", true, "exit 0", input_, lut, (temp_ / ("other" + nul + ".mov")).string(),
       "No se pudo ejecutar Compressor: nul byte found in provided data"},
      {"output folder", true, "exit 0", input_, lut, (temp_ / "blocker" / "sub" / "out.mov").string(),
       fmt::format("No se pudo crear la carpeta de salida ({}): Not a directory (os error 20)",
                   (temp_ / "blocker" / "sub").string())},
      {"folder at output", true, "exit 0", input_, lut, (temp_ / "a folder.mov").string(),
       fmt::format("No se pudo sobrescribir la salida ({}): Is a directory (os error 21)",
                   (temp_ / "a folder.mov").string())},
      {"exit 1", true, "exit 1", input_, lut, out, "Compressor finalizó con código 1"},
      {"signal", true, "kill -9 $$", input_, lut, out, "Compressor finalizó con código -1"},
      {"no output", true, "exit 0", input_, lut, out,
       "Compressor no generó el archivo de salida a tiempo: " + out},
  };
  // A short limit makes the no-output case end quickly.
  setup_.time_limit = 100ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the installed programs and resources for each case.
    fs::remove_all(temp_ / "Applications");
    fs::remove_all(*app_.resource_dir);
    if (c.setting) install_setting();
    if (!c.compressor.empty()) install_compressor(c.compressor);
    auto answer = run_tintora_compressor_export(app(), "ffprobe", c.input, c.output, c.lut, setup_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(run_folders_gone());
  }
  EXPECT_TRUE(fs::is_directory(temp_ / "a folder.mov" / "inside"));
  EXPECT_EQ(testing_support::read_file(temp_ / "other"), "another file");
}

// The script waits for both runs to have started, up to 1200 × 0.05 s, before reading its setting,
// so a shared folder would show one run's LUT in the other's setting.
TEST_F(CompressorRun, TwoRunsAtOnceUseTwoFolders) {
  install_setting();
  // Each run keeps its setting until both runs have started, so both folders exist at once.
  write_script(setup_.compressor_programs.front(), fmt::format(R"(#!/bin/bash
touch "$8.started"
for _ in $(seq 1200); do
  [ -e '{0}/a.mov.started' ] && [ -e '{0}/b.mov.started' ] && break
  sleep 0.05
done
cat "$6" > "$8.setting"
echo "$6" > "$8.path"
head -c 1000000 /dev/zero > "$8"
)", temp_.path().string()));
  fs::path other_lut = write_file(temp_ / "LUTs" / "other.cube", "LUT_3D_SIZE 2\n");
  setup_.time_limit = 100ms;
  Result<std::string> first, second;
  {
    // Both jthreads join at the end of this block, before the results are read.
    std::jthread a([&] { first = run((temp_ / "a.mov").string()); });
    std::jthread b([&] {
      second = run_tintora_compressor_export(app(), "ffprobe", input_, (temp_ / "b.mov").string(),
                                             other_lut.string(), setup_);
    });
  }
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(testing_support::read_file(temp_ / "a.mov.path"), testing_support::read_file(temp_ / "b.mov.path"));
  EXPECT_THAT(testing_support::read_file(temp_ / "a.mov.setting"), ::testing::HasSubstr("C%C3%A1mara%201.cube"));
  EXPECT_THAT(testing_support::read_file(temp_ / "b.mov.setting"), ::testing::HasSubstr("other.cube"));
  EXPECT_TRUE(run_folders_gone());
}

// Runs every case with and without a Compressor program. The setting at the resource root wins
// over the packaged droplet's; installed droplets are searched next; a helper without a setting
// marks a droplet but no preset.
TEST_F(CompressorRun, StatusFindsEachPieceWhereItIsLookedFor) {
  fs::path apps = temp_ / "Applications";
  fs::path resources = *app_.resource_dir;
  std::string not_found = "No encontrado — compila con scripts/package-runtime.sh o instala TINTORA en /Applications";
  struct Case {
    std::string_view name;
    std::vector<fs::path> files;
    fs::path setting;  // empty: none found
    bool droplet;
  };
  const Case cases[] = {
      {"nothing", {}, {}, false},
      {"setting at the root", {resources / kSettingFileName}, resources / kSettingFileName, false},
      {"packaged droplet",
       {resources / kDropletAppName / "Settings" / kSettingFileName, resources / kDropletAppName / kDropletHelper},
       resources / kDropletAppName / "Settings" / kSettingFileName,
       true},
      {"root before droplet",
       {resources / kSettingFileName, resources / kDropletAppName / "Settings" / kSettingFileName},
       resources / kSettingFileName,
       false},
      {"installed TINTORA",
       {apps / "TINTORA - SLOG3.app/Settings" / kSettingFileName, apps / "TINTORA - SLOG3.app" / kDropletHelper},
       apps / "TINTORA - SLOG3.app/Settings" / kSettingFileName,
       true},
      {"installed Qrx LUT only",
       {apps / "Qrx LUT.app/Settings" / kSettingFileName, apps / "Qrx LUT.app" / kDropletHelper},
       apps / "Qrx LUT.app/Settings" / kSettingFileName,
       true},
      {"helper without setting", {apps / "Qrx LUT.app" / kDropletHelper}, {}, true},
  };
  for (bool with_compressor : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} compressor={}", c.name, with_compressor));
      fs::remove_all(apps);
      fs::remove_all(resources);
      for (const fs::path& file : c.files) write_file(file, "x");
      if (with_compressor) install_compressor("exit 0");
      TintoraExportStatus status = tintora_export_status(app_, setup_);
      EXPECT_EQ(status.compressor_ready, with_compressor);
      EXPECT_EQ(status.preset_ready, !c.setting.empty());
      EXPECT_EQ(status.droplet_bundled, c.droplet);
      // Export needs both the program and a setting; a droplet alone does not count.
      EXPECT_EQ(status.export_ready, with_compressor && !c.setting.empty());
      EXPECT_EQ(status.compressor_detail, with_compressor ? setup_.compressor_programs.front().string()
                                                          : "No instalado — App Store o bundle Final Cut Pro");
      EXPECT_EQ(status.preset_detail, c.setting.empty() ? not_found : c.setting.string());
      EXPECT_EQ(tintora_export_ready(app_, setup_), status.export_ready);
    }
  }
}

// The JSON keys are camelCase and come in declaration order.
TEST(CompressorStatus, WritesItsKeysInOrder) {
  TintoraExportStatus status{.compressor_ready = true,
                             .preset_ready = false,
                             .droplet_bundled = true,
                             .export_ready = false,
                             .compressor_detail = "/C",
                             .preset_detail = "P"};
  EXPECT_EQ(core::json_compact(to_json(status)),
            R"({"compressorReady":true,"presetReady":false,"dropletBundled":true,"exportReady":false,)"
            R"("compressorDetail":"/C","presetDetail":"P"})");
}

}  // namespace
