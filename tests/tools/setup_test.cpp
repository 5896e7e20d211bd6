/*
 * Tests the setup module. build_system_setup_status reports four components, in order ffmpeg,
 * webp, droplet and compressor, from a resource folder and a set of system locations, and to_json
 * writes the record with its keys in a fixed order. locate_setup_all_script finds the installer,
 * and run_setup_script runs it while sending progress events. The SetupStatus fixture places every
 * location under one temporary folder and sets PATH to a folder holding only which. The last tests
 * run the project's own scripts and the real dispatch from the source folder.
 */
#include "tools/setup.h"

#include <cstdlib>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "core/json.h"
#include "support/invoke.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "support/working_folder.h"
#include "tools/bundled_tools.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using namespace setup;
using testing_support::ProgressEvent;
using testing_support::ProgressRecorder;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;
using ::testing::StartsWith;

// Sets PATH for the test and puts the old value back at the end.
class ScopedPath {
 public:
  // getenv gives null when PATH is unset. The empty string is kept in that case, so the destructor
  // then sets PATH to empty.
  explicit ScopedPath(const std::string& value) : previous_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", previous_.c_str(), 1); }

 private:
  std::string previous_;
};

// Collects the component ids in order, so one comparison pins down both which rows exist and their
// order.
std::vector<std::string> ids_of(const SystemSetupStatus& status) {
  std::vector<std::string> ids;
  for (const SetupComponentStatus& component : status.components) ids.push_back(component.id);
  return ids;
}

// Resource folder, /Applications stand-in and system tool folders under one temporary folder;
// PATH holds only a folder with `which`, so the system ffmpeg is whatever the test puts there.
class SetupStatus : public testing::Test {
 protected:
  // which is linked in from /usr/bin because the status uses it to look for ffmpeg on PATH. The
  // fixed ffmpeg paths, the compressor program and the installed droplet all point under the
  // temporary folder, so the real system's copies are never seen.
  SetupStatus() {
    fs::create_directories(bin_);
    fs::create_symlink("/usr/bin/which", bin_ / "which");
    locations_.ffmpeg_paths = {temp_ / "opt/homebrew/bin/ffmpeg", temp_ / "usr/local/bin/ffmpeg"};
    locations_.droplet.compressor_programs = {temp_ / "Applications/Compressor.app/Contents/MacOS/Compressor"};
    locations_.droplet.installed_droplets = {temp_ / "Applications/TINTORA - SLOG3.app"};
    app_.resource_dir = resources_;
  }

  // Links the system's ffmpeg and ffprobe into the resource tool subfolder, which makes them count
  // as packaged.
  void package_real_tools() {
    fs::create_directories(resources_ / bundled_tools::kToolSubfolder);
    for (const char* tool : {"ffmpeg", "ffprobe"})
      fs::create_symlink(fs::path("/usr/bin") / tool, resources_ / bundled_tools::kToolSubfolder / tool);
  }

  // Every status call also checks what holds whatever files exist: webp is ready as built in, auto
  // install is off, and all_ready and core_ready both follow the ffmpeg row alone.
  SystemSetupStatus status() {
    SystemSetupStatus status = build_system_setup_status(app_, locations_);
    EXPECT_EQ(ids_of(status), (std::vector<std::string>{"ffmpeg", "webp", "droplet", "compressor"}));
    EXPECT_FALSE(status.can_auto_install);
    EXPECT_EQ(status.all_ready, status.components[0].ready);
    EXPECT_EQ(status.core_ready, status.components[0].ready);
    EXPECT_TRUE(status.components[1].ready);
    EXPECT_EQ(status.components[1].detail, "Integrado en la app (libwebp)");
    return status;
  }

  // Members are initialized in declaration order. temp_ therefore comes before every path built
  // from it, and bin_ comes before path_, which puts it on PATH for the whole test.
  TempDir temp_;
  testing_support::WorkingFolder working_folder_{temp_ / "work"};
  fs::path bin_ = temp_ / "bin";
  ScopedPath path_{bin_.string()};
  fs::path resources_ = temp_ / "Resources";
  AppHandle app_;
  SystemLocations locations_;
};

TEST_F(SetupStatus, FfmpegRowAndHintFollowWhereFfmpegIs) {
  std::string local_ffmpeg = (temp_ / "usr/local/bin/ffmpeg").string();
  std::string path_ffmpeg = (bin_ / "ffmpeg").string();
  const std::string system_advice = " — para llevarlo dentro de la app, ejecuta scripts/package-runtime.sh y vuelve a compilar";
  const std::string packaged_hint =
      "Listo: FFmpeg, WebP y droplet TINTORA van dentro de la app. Puedes copiar el .app a cualquier Mac.";
  const std::string system_hint =
      "FFmpeg del sistema detectado. Para compartir la app, ejecuta scripts/package-runtime.sh y compílala con "
      "scripts/build.sh: así lleva FFmpeg dentro.";
  struct Case {
    std::string_view name;
    std::function<void()> prepare;
    bool ready;
    std::string detail;
    std::string hint;
  };
  // A packaged copy wins even when a system copy also exists. Otherwise a fixed system path comes
  // first, then which on PATH, and both add advice about packaging. Finding nothing makes the row
  // not ready and changes the hint.
  const Case cases[] = {
      {"packaged, also on the system",
       [&] {
         package_real_tools();
         // An empty file is enough at a fixed path. The which case writes a script because which
         // only reports files it can execute.
         write_file(local_ffmpeg, "");
       },
       true, "Incluido en la app (portable)", packaged_hint},
      {"only at a fixed system path", [&] { write_file(local_ffmpeg, ""); }, true,
       "Sistema · " + local_ffmpeg + system_advice, system_hint},
      {"found by which", [&] { write_script(path_ffmpeg, "#!/bin/sh\n"); }, true,
       "Sistema · " + path_ffmpeg + system_advice, system_hint},
      {"nowhere, which exits 1", [] {}, false,
       "No empaquetado — ejecuta scripts/package-runtime.sh en este equipo de compilación",
       "Falta FFmpeg embebido. En el Mac de compilación: scripts/package-runtime.sh y después scripts/build.sh."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no packaged tools, no fixed-path ffmpeg and none on PATH, and then
    // prepare adds its own.
    fs::remove_all(resources_);
    fs::remove_all(temp_ / "usr");
    fs::remove(path_ffmpeg);
    c.prepare();
    SystemSetupStatus result = status();
    EXPECT_EQ(result.components[0].ready, c.ready);
    EXPECT_EQ(result.components[0].detail, c.detail);
    EXPECT_EQ(result.install_hint, c.hint);
  }
}

TEST_F(SetupStatus, WithoutWhichThereIsNoSystemFfmpeg) {
  // PATH now names a folder that does not exist, so there is no which to run. Even the fixture's
  // own lookups then find no system ffmpeg.
  ScopedPath empty_path((temp_ / "nothing").string());
  EXPECT_FALSE(find_system_ffmpeg(locations_));
  EXPECT_FALSE(status().all_ready);
}

TEST_F(SetupStatus, DropletAndCompressorRowsFollowTheDropletStatus) {
  fs::path apps = temp_ / "Applications";
  fs::path helper = fs::path(compressor_export::kDropletAppName) / compressor_export::kDropletHelper;
  fs::path setting = resources_ / compressor_export::kSettingFileName;
  struct Case {
    std::string_view name;
    std::vector<fs::path> files;
    bool droplet_ready;
    std::string droplet_detail;
  };
  // A helper packaged in resources and one installed under Applications give the same packaged
  // text. The setting file alone still makes the droplet ready, with its own detail, and with none
  // of them the row is not ready.
  const Case cases[] = {
      {"packaged droplet", {resources_ / helper}, true, "Incluido en la app (TINTORA - SLOG3.app)"},
      {"installed droplet, setting too", {apps / helper, setting}, true, "Incluido en la app (TINTORA - SLOG3.app)"},
      {"setting only", {setting}, true, "Preset detectado · " + setting.string()},
      {"nothing", {}, false, "No empaquetado — compila con scripts/package-runtime.sh"},
  };
  fs::path compressor = locations_.droplet.compressor_programs.front();
  // The compressor row depends only on whether the compressor program exists. Each droplet case
  // runs both with and without it to show the two rows are independent.
  for (bool with_compressor : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, compressor {}", c.name, with_compressor));
      fs::remove_all(resources_);
      fs::remove_all(apps);
      for (const fs::path& file : c.files) write_file(file, "x");
      if (with_compressor) write_script(compressor, "#!/bin/sh\n");
      SystemSetupStatus result = status();
      EXPECT_EQ(result.components[2].label, "Droplet TINTORA");
      EXPECT_EQ(result.components[2].ready, c.droplet_ready);
      EXPECT_EQ(result.components[2].detail, c.droplet_detail);
      EXPECT_EQ(result.components[3].label, "Apple Compressor");
      EXPECT_EQ(result.components[3].ready, with_compressor);
      EXPECT_EQ(result.components[3].detail,
                with_compressor ? "Opcional · " + compressor.string() + " — solo para motor Droplet"
                                : "Opcional — solo para motor Droplet (App Store / Final Cut Pro). El resto de la app "
                                  "no lo necesita.");
    }
  }
}

TEST_F(SetupStatus, WritesTheRecordWithItsKeysInOrder) {
  // A fixed-path ffmpeg makes every row ready, which gives known values at the start of the JSON.
  write_file(temp_ / "usr/local/bin/ffmpeg", "");
  std::string json = core::json_compact(to_json(status()));
  // The top-level keys come out as allReady, coreReady and components, with canAutoInstall and
  // installHint after the list. Each component is written as id, label, ready, detail.
  EXPECT_THAT(json, StartsWith(R"j({"allReady":true,"coreReady":true,"components":[{"id":"ffmpeg",)j"
                               R"j("label":"FFmpeg (vídeo y audio)","ready":true,"detail":"Sistema · )j"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"j({"id":"webp","label":"WebP (libwebp)","ready":true,)j"
                                         R"j("detail":"Integrado en la app (libwebp)"})j"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"j(],"canAutoInstall":false,"installHint":"FFmpeg del sistema detectado.)j"));
}

// The installer run, with scripts written by each test.
class SetupRun : public testing::Test {
 protected:
  TempDir temp_;
  testing_support::WorkingFolder working_folder_{temp_ / "work"};
  ProgressRecorder progress_;
};

TEST_F(SetupRun, SendsEachTrimmedLineThenTheEnd) {
  // Each stdout line is trimmed, including a trailing \r. Blank lines and the line holding the
  // \xff byte are not sent, and stderr is never sent. Progress starts at 2, each line is 15, and
  // success ends at 100.
  fs::path script = write_file(temp_ / "setup-all.sh",
                               "printf '  Instalando ffmpeg  \\n\\n   \\nbad \\xff line\\nPoppler listo\\r\\n'\n"
                               "echo 'aviso' >&2\n");
  ASSERT_TRUE(run_setup_script(progress_.app(), script));
  EXPECT_EQ(progress_.events(), (std::vector<ProgressEvent>{{2, "Iniciando instalación…"},
                                                            {15, "Instalando ffmpeg"},
                                                            {15, "Poppler listo"},
                                                            {100, "Instalación completada"}}));
}

TEST_F(SetupRun, AFailedScriptAnswersTheFirstLineOfItsStandardError) {
  struct Case {
    std::string_view body;
    std::string error;
  };
  // On failure the error quotes the first stderr line with its \r removed, or "error desconocido"
  // when stderr is empty. Death by a signal fails the same way as a nonzero exit.
  const Case cases[] = {
      {"echo 'paso 1'\necho 'primera razón' >&2\necho 'segunda' >&2\nexit 127\n", "La instalación falló: primera razón"},
      {"echo 'paso 1'\nexit 1\n", "La instalación falló: error desconocido"},
      {"printf 'con retorno\\r\\nmás\\n' >&2\nkill -9 $$\n", "La instalación falló: con retorno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProgressRecorder progress;
    auto ran = run_setup_script(progress.app(), write_file(temp_ / "failing.sh", c.body));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
    auto events = progress.events();
    ASSERT_FALSE(events.empty());
    // The start event is sent even for a failing script, and no 100 event follows it.
    EXPECT_EQ(events.front(), (ProgressEvent{2, "Iniciando instalación…"}));
    EXPECT_NE(events.back().pct, 100);
  }
}

// The search order is the resource folder, then scripts under the working folder, then scripts one
// level above it. Each write below adds a location with higher priority, so the answer moves to
// it.
TEST_F(SetupRun, TheScriptIsLookedForInTheResourceFolderThenUnderTheWorkingFolder) {
  AppHandle app;
  app.resource_dir = temp_ / "Resources";
  auto missing = locate_setup_all_script(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No se encontró el instalador (setup-all.sh). Reinstala Solvane Tools.");

  write_file(temp_ / "scripts/setup-all.sh", "");
  // The parent location comes back unnormalized, as work/../scripts.
  EXPECT_EQ(*locate_setup_all_script(app), temp_ / "work" / "../scripts/setup-all.sh");
  fs::path working = write_file(temp_ / "work/scripts/setup-all.sh", "");
  EXPECT_EQ(*locate_setup_all_script(app), working);
  fs::path packaged = write_file(temp_ / "Resources/setup-all.sh", "");
  EXPECT_EQ(*locate_setup_all_script(app), packaged);
}

TEST_F(SetupRun, TheCommandRunsTheScriptAndAnswersAFreshStatus) {
  AppHandle app = progress_.app();
  // With no installer found, the command fails at once and sends no progress. Once found, it
  // returns a job that runs the script when called and then answers a fresh status.
  auto refused = command_bodies::run_system_setup(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No se encontró el instalador (setup-all.sh). Reinstala Solvane Tools.");
  EXPECT_TRUE(progress_.events().empty());

  write_file(temp_ / "work/scripts/setup-all.sh", "echo hecho\n");
  auto job = command_bodies::run_system_setup(app);
  ASSERT_TRUE(job) << job.error();
  auto answer = (*job)();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("components").size(), 4u);
  EXPECT_EQ(answer->at("canAutoInstall"), false);
  EXPECT_EQ(progress_.events().back(), (ProgressEvent{100, "Instalación completada"}));

  // A failing script still yields a job; the failure shows only when the job is run.
  write_file(temp_ / "work/scripts/setup-all.sh", "echo no >&2\nexit 3\n");
  auto failing = command_bodies::run_system_setup(app);
  ASSERT_TRUE(failing);
  auto failed = (*failing)();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "La instalación falló: no");
}

// The project's own scripts.
TEST(SetupScripts, TheInstallerReportsWhatIsThereAndExplainsWhatItCannotDo) {
  fs::path script = fs::path(SOLVANE_SOURCE_DIR) / "scripts/setup-all.sh";
  // These run the project's real scripts with /bin/bash, so their results depend on the tools
  // installed on the test machine.
  auto installed = process::run_captured({"/bin/bash", {script.string()}});
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->code, 0) << installed->err;
  EXPECT_THAT(installed->out, ::testing::HasSubstr("ffmpeg: /"));
  EXPECT_THAT(installed->out, ::testing::EndsWith("Todo lo necesario está instalado.\n"));

  // Poppler missing and no apt-get on PATH: one line on standard error and a failing status.
  TempDir temp;
  // Only these tools are reachable and pdfinfo and apt-get are left out, so the script reports a
  // missing tool it cannot install.
  for (const char* tool : {"ffmpeg", "ffprobe", "uname", "id", "mktemp", "rm"})
    fs::create_symlink(fs::path("/usr/bin") / tool, temp / tool);
  ScopedPath path(temp.path().string());
  auto cannot = process::run_captured({"/bin/bash", {script.string()}});
  ASSERT_TRUE(cannot);
  EXPECT_EQ(cannot->code, 1);
  EXPECT_THAT(cannot->out, ::testing::HasSubstr("pdfinfo: no instalado"));
  EXPECT_EQ(cannot->err, "Sin apt-get: instala ffmpeg y poppler-utils con el gestor de paquetes del sistema.\n");
}

TEST(SetupScripts, PackagingCopiesTheSystemToolsIntoTheResourceFolder) {
  TempDir temp;
  fs::create_directories(temp / "scripts");
  for (const char* script : {"package-runtime.sh", "setup-all.sh"}) {
    fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "scripts" / script, temp / "scripts" / script);
  }
  // The packaging script runs from a copy in a temporary folder. resolve_bundled_media_tools then
  // finds both tools in the resources tool subfolder beside that copy's scripts folder.
  auto packed = process::run_captured({"/bin/bash", {(temp / "scripts/package-runtime.sh").string()}});
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->code, 0) << packed->err;
  AppHandle app;
  app.resource_dir = temp / "resources";
  auto tools = bundled_tools::resolve_bundled_media_tools(app);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->ffmpeg, (temp / "resources" / bundled_tools::kToolSubfolder / "ffmpeg").string());
  EXPECT_EQ(tools->ffprobe, (temp / "resources" / bundled_tools::kToolSubfolder / "ffprobe").string());
}

// Through the real dispatch, from the repository's folder, with the project's own installer.
TEST(SetupCommands, TheInstallerRunsFromTheWorkingFolder) {
  // The working folder is the source tree, so run_system_setup finds scripts/setup-all.sh there.
  testing_support::WorkingFolder repository(SOLVANE_SOURCE_DIR);
  auto status = testing_support::run_invoke("get_system_setup_status");
  EXPECT_THAT(status.out, StartsWith(R"(resolve {"allReady":true,"coreReady":true,"components":[{"id":"ffmpeg")"));

  auto run = testing_support::run_invoke("run_system_setup");
  // The dispatch prints each progress event with pct as a float. The resolve line carrying the
  // fresh status comes right after the 100 event.
  EXPECT_THAT(run.out, StartsWith(R"(event export-progress {"pct":2.0,"label":"Iniciando instalación…"})"));
  EXPECT_THAT(run.out, ::testing::HasSubstr(R"(event export-progress {"pct":15.0,"label":"ffmpeg: )"));
  EXPECT_THAT(run.out, ::testing::HasSubstr(R"(event export-progress {"pct":100.0,"label":"Instalación completada"})"
                                            "\nresolve {\"allReady\":true"));
}

}  // namespace
