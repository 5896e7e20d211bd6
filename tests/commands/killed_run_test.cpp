// A run killed outright (SIGKILL: a force quit, the out-of-memory killer, a crash) cannot clean
// up after itself. The next start, of the application or of the driver (which starts the same
// way), removes what such a run left, as the run's record in the application's data folder lists
// it: hidden files beside outputs, "quorvex-" files and folders in the temporary folder. Nothing
// else goes: not a user's file that merely looks like one of those, not what another running
// instance still writes.

#include <signal.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "long_exports.h"
#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using long_exports::FolderWatch;
using long_exports::start_driver;
using testing_support::file_names;
using testing_support::read_file;
using testing_support::wait_for;
using testing_support::write_file;

std::optional<std::string> name_ending_in(const fs::path& folder, std::string_view suffix) {
  for (const std::string& name : file_names(folder)) {
    if (name.ends_with(suffix)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> name_starting_with(const fs::path& folder, std::string_view prefix) {
  for (const std::string& name : file_names(folder)) {
    if (name.starts_with(prefix)) return name;
  }
  return std::nullopt;
}

// Whether a record in the folder lists the path (each path is ended by a NUL byte).
bool recorded(const fs::path& records, const fs::path& path) {
  for (const std::string& name : file_names(records)) {
    if (read_file(records / name).find(path.native() + '\0') != std::string::npos) return true;
  }
  return false;
}

std::string boot_id() {
  std::string boot = read_file("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  return boot;
}

// Kills the driver outright and reaps it.
void kill_outright(process::Child& driver) {
  ::kill(driver.pid(), SIGKILL);
  ASSERT_TRUE(long_exports::wait_for_end(driver)) << "the killed driver never ended";
}

nlohmann::json payload(const nlohmann::json& args) { return nlohmann::json{{"args", args}}; }

TEST(StartAfterAKilledRun, RemovesWhatThatRunLeftAndNothingElse) {
  testing_support::TempDir sources, outputs, temporary, data;
  const fs::path photo = testing_support::media_fixture(testing_support::fixture::kNoisyPhoto);
  testing_support::media_fixture(testing_support::fixture::kClip);  // made before TMPDIR moves
  testing_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  testing_support::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  const fs::path records = data / "com.solvane.tools" / "temporaries";

  // What belongs to nobody's run: a user's hidden file and a folder that look like leftovers,
  // and the earlier file that the killed export was to replace.
  write_file(outputs / ".notes.mov.1234-0.part", "the user's own");
  write_file(temporary / "quorvex-lookbook-1-aaaaaa" / "page", "not recorded by any run");
  write_file(outputs / "graded.mov", "an earlier export");

  // A run that goes on working while the others are killed and the next one starts.
  fs::create_directory(outputs / "live");
  FolderWatch live_watch(outputs / "live");
  process::Child live = start_driver(
      "apply_lut_export", payload(long_exports::lut_export_args(sources.path(), outputs / "live" / "live.mov")).dump(),
      process::Stream::empty);
  ASSERT_TRUE(live_watch.wait_for_new(".part"));

  // Runs killed at work, all at once (each start would remove what an earlier killed one left):
  // a LUT export with VidStab while ffmpeg encodes beside the output and the transform file lies
  // in the temporary folder; a lookbook while pdftoppm renders into its temporary folder; an
  // image export while this process writes the PNG beside the output.
  nlohmann::json graded = long_exports::lut_export_args(sources.path(), outputs / "graded.mov");
  graded["stabilizeEnabled"] = true;
  process::Child lut = start_driver("apply_lut_export", payload(graded).dump(), process::Stream::empty);
  long_exports::write_long_pdf(sources / "catalogue.pdf", 400);
  process::Child lookbook = start_driver("export_lookbook_package",
                                         payload({{"inputPath", (sources / "catalogue.pdf").string()},
                                                  {"outputPath", (outputs / "catalogue.zip").string()},
                                                  {"imageQuality", 80},
                                                  {"useOriginalImages", false}})
                                             .dump(),
                                         process::Stream::empty);
  ASSERT_TRUE(wait_for([&] { return name_starting_with(outputs.path(), ".graded.mov."); }));
  ASSERT_TRUE(wait_for([&] { return !testing_support::children_named(lookbook.pid(), "pdftoppm").empty(); }));
  process::Child image = start_driver("transcode_image_export",
                                      payload({{"ffmpegPath", "/usr/bin/ffmpeg"},
                                               {"inputPath", photo.string()},
                                               {"outputPath", (outputs / "photo.png").string()},
                                               {"imageFormat", "png"},
                                               {"imageQuality", 90},
                                               {"resolutionPreset", "original"}})
                                          .dump(),
                                      process::Stream::empty);
  std::optional<std::string> png_part;
  ASSERT_TRUE(wait_for([&] {
    png_part = name_starting_with(outputs.path(), ".photo.png.");
    return png_part && recorded(records, outputs / *png_part);
  }));
  for (process::Child* driver : {&lut, &lookbook, &image}) kill_outright(*driver);
  EXPECT_TRUE(name_ending_in(temporary.path(), ".trf")) << "the transform file was there when it was killed";

  // Records of processes that are gone, though one of them carries the id of a running one.
  const auto live_entry = testing_support::read_process(live.pid());
  ASSERT_TRUE(live_entry);
  write_file(records / fmt::format("{}-{}-{}", boot_id(), live.pid(), live_entry->start_time + 1),
             (temporary / "quorvex-reused-pid.trf").native() + '\0');
  write_file(temporary / "quorvex-reused-pid.trf", "left by a run whose process id was given again");
  write_file(records / fmt::format("00000000-0000-0000-0000-000000000000-{}-1", live.pid()),
             (temporary / "quorvex-other-boot.mov").native() + '\0');
  write_file(temporary / "quorvex-other-boot.mov", "left before the machine restarted");

  const std::set<std::string> live_files = file_names(outputs / "live");
  ASSERT_EQ(live_files.size(), 1u);
  ASSERT_EQ(file_names(outputs.path()).size(), 5u) << "two hidden files left by killed runs beside the user's own";
  ASSERT_GE(file_names(temporary.path()).size(), 5u) << "the transform file and the lookbook's folder are left";

  testing_support::InvokeOutcome started = testing_support::run_invoke("resolve_bundled_media_tools");
  EXPECT_EQ(started.status, 0) << started.out << started.err;

  EXPECT_EQ(file_names(outputs.path()), (std::set<std::string>{".notes.mov.1234-0.part", "graded.mov", "live"}));
  EXPECT_EQ(read_file(outputs / "graded.mov"), "an earlier export");
  EXPECT_EQ(file_names(temporary.path()), std::set<std::string>{"quorvex-lookbook-1-aaaaaa"});
  EXPECT_EQ(file_names(outputs / "live"), live_files) << "the running export keeps its file";
  EXPECT_EQ(file_names(records).size(), 1u) << "only the running export's record is left";

  ::kill(live.pid(), SIGTERM);
  ASSERT_TRUE(long_exports::wait_for_end(live));
  EXPECT_TRUE(file_names(outputs / "live").empty());
}

}  // namespace
