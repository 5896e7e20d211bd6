// A run killed outright (SIGKILL: a force quit, the out-of-memory killer, a crash) cannot clean
// up after itself. The next start, of the application or of the driver (which starts the same
// way), removes what such a run left, as the run's record in the application's data folder lists
// it: hidden files beside outputs, "quorvex-" files and folders in the temporary folder. Nothing
// else goes: not a user's file that merely looks like one of those, not what another running
// instance still writes.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/machine_id.h"
#include "long_exports.h"
#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/process.h"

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

// The pid namespace this test runs in, as the records name it.
unsigned long long pid_namespace() {
  struct stat info {};
  EXPECT_EQ(::stat("/proc/self/ns/pid", &info), 0);
  return info.st_ino;
}

// The name of the record of a process: its machine, boot, pid namespace, id and start time. This
// machine's by default; none for a record of an earlier version, which named no machine (as this
// version names none where the system has no machine id).
std::string record_name(std::string_view boot, pid_t pid, unsigned long long start,
                        unsigned long long name_space = pid_namespace(),
                        const std::optional<std::string>& machine = core::machine_id()) {
  const std::string process = fmt::format("{}-{}-{}-pidns{}", boot, pid, start, name_space);
  return machine ? fmt::format("{}-{}", *machine, process) : process;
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
  write_file(outputs / ".notes.mov.1234-k3v9q2zx.part", "the user's own");
  write_file(temporary / "quorvex-lookbook-1-aaaaaa" / "page", "not recorded by any run");
  write_file(outputs / "graded.mov", "an earlier export");

  // A run that goes on working while the others are killed and the next one starts; and runs
  // killed at work, all at once (each start would remove what an earlier killed one left): a LUT
  // export with VidStab while ffmpeg encodes beside the output and the transform file lies in the
  // temporary folder; a lookbook while pdftoppm renders into its temporary folder; an image
  // export while this process writes the PNG beside the output. Started together, so that on a
  // busy machine their slow starts overlap.
  fs::create_directory(outputs / "live");
  FolderWatch live_watch(outputs / "live");
  process::Child live = start_driver(
      "apply_lut_export", payload(long_exports::lut_export_args(sources.path(), outputs / "live" / "live.mov")).dump(),
      process::Stream::empty);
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
  ASSERT_TRUE(live_watch.wait_for_new(".part")) << "the running export never made its file";
  ASSERT_TRUE(wait_for([&] { return name_starting_with(outputs.path(), ".graded.mov."); }));
  ASSERT_TRUE(wait_for([&] { return !testing_support::children_named(lookbook.pid(), "pdftoppm").empty(); }));
  // The image export is done in moments: started once the others are at work.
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
  const std::string reused = fmt::format("quorvex-vidstab-{}-r3u53d00-reused pid.trf", live.pid());
  write_file(records / record_name(boot_id(), live.pid(), live_entry->start_time + 1),
             (temporary / reused).native() + '\0');
  write_file(temporary / reused, "left by a run whose process id was given again");
  const std::string other_boot = fmt::format("quorvex-stabilized-{}-0b00700t-other boot.mov", live.pid());
  write_file(records / record_name("00000000-0000-0000-0000-000000000000", live.pid(), 1),
             (temporary / other_boot).native() + '\0');
  write_file(temporary / other_boot, "left before the machine restarted");

  const std::set<std::string> live_files = file_names(outputs / "live");
  ASSERT_EQ(live_files.size(), 1u);
  ASSERT_EQ(file_names(outputs.path()).size(), 5u) << "two hidden files left by killed runs beside the user's own";
  ASSERT_GE(file_names(temporary.path()).size(), 5u) << "the transform file and the lookbook's folder are left";

  testing_support::InvokeOutcome started = testing_support::run_invoke("resolve_bundled_media_tools");
  EXPECT_EQ(started.status, 0) << started.out << started.err;

  EXPECT_EQ(file_names(outputs.path()), (std::set<std::string>{".notes.mov.1234-k3v9q2zx.part", "graded.mov", "live"}));
  EXPECT_EQ(read_file(outputs / "graded.mov"), "an earlier export");
  EXPECT_EQ(file_names(temporary.path()), std::set<std::string>{"quorvex-lookbook-1-aaaaaa"});
  EXPECT_EQ(file_names(outputs / "live"), live_files) << "the running export keeps its file";
  EXPECT_EQ(file_names(records).size(), 1u) << "only the running export's record is left";

  ::kill(live.pid(), SIGTERM);
  ASSERT_TRUE(long_exports::wait_for_end(live));
  EXPECT_TRUE(file_names(outputs / "live").empty());
}

// A run whose temporary folder was named relative to its working folder (TMPDIR=tmp) records
// where that is; the next start, working elsewhere, removes what it left there.
TEST(StartAfterAKilledRun, FindsWhatARunLeftInARelativeTemporaryFolder) {
  testing_support::TempDir sources, outputs, work, data;
  testing_support::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  fs::create_directory(work / "tmp");
  long_exports::write_long_pdf(sources / "catalogue.pdf", 400);
  auto run = process::spawn({.program = "env",
                             .args = {"--chdir=" + work.path().string(), "TMPDIR=tmp", SOLVANE_BUILD_DIR "/solvane-invoke",
                                      "export_lookbook_package",
                                      payload({{"inputPath", (sources / "catalogue.pdf").string()},
                                               {"outputPath", (outputs / "catalogue.zip").string()},
                                               {"imageQuality", 80},
                                               {"useOriginalImages", false}})
                                          .dump()},
                             .stdout_mode = process::Stream::empty,
                             .stderr_mode = process::Stream::empty});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(wait_for([&] { return !testing_support::children_named(run->pid(), "pdftoppm").empty(); }));
  kill_outright(*run);
  ASSERT_TRUE(name_starting_with(work / "tmp", "quorvex-lookbook-")) << "the lookbook's folder was there when it was killed";

  testing_support::InvokeOutcome started = testing_support::run_invoke("resolve_bundled_media_tools");
  EXPECT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_TRUE(file_names(work / "tmp").empty()) << fmt::format("{}", fmt::join(file_names(work / "tmp"), ", "));
}

// Two instances in separate sandboxes (pid namespaces) that share one data folder, each
// process 1 of its own namespace, export onto one output name at once: their temporary files
// beside it are two, not one written by both. A start outside, where process 1 is another
// program, leaves their records and their files alone.
TEST(StartAfterAKilledRun, LeavesRunsInOtherPidNamespacesAlone) {
  const auto sandboxed = process::run_captured({.program = "unshare", .args = {"--pid", "--fork", "--mount-proc", "true"}});
  if (!sandboxed || sandboxed->code != 0) GTEST_SKIP() << "this user may not make a pid namespace";
  testing_support::TempDir sources, outputs, data;
  testing_support::ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  const fs::path records = data / "com.solvane.tools" / "temporaries";

  std::vector<process::Child> runs;
  for (int sandbox = 0; sandbox < 2; ++sandbox) {
    auto run = process::spawn(
        {.program = "unshare",
         .args = {"--pid", "--fork", "--mount-proc", "--kill-child", SOLVANE_BUILD_DIR "/solvane-invoke",
                  "apply_lut_export",
                  payload(long_exports::lut_export_args(sources.path(), outputs / "graded.mov")).dump()},
         .stdout_mode = process::Stream::empty,
         .stderr_mode = process::Stream::empty});
    ASSERT_TRUE(run) << run.error();
    runs.push_back(std::move(*run));
  }
  // Both ffmpegs writing beside the output (the export makes the name, then ffmpeg the file).
  ASSERT_TRUE(wait_for([&] {
    int written = 0;
    for (const std::string& name : file_names(outputs.path())) {
      std::error_code gone;
      if (name.ends_with(".part") && fs::file_size(outputs / name, gone) > 0) ++written;
    }
    return written == 2;
  })) << "not two files beside the output: " << fmt::format("{}", fmt::join(file_names(outputs.path()), ", "));
  const std::set<std::string> at_work = file_names(outputs.path());
  const std::set<std::string> recorded_there = file_names(records);
  ASSERT_EQ(recorded_there.size(), 2u);
  const std::string machine = core::machine_id() ? *core::machine_id() + "-" : "";
  for (const std::string& record : recorded_there) {
    EXPECT_TRUE(record.starts_with(machine + boot_id() + "-1-")) << record;
  }

  testing_support::InvokeOutcome started = testing_support::run_invoke("resolve_bundled_media_tools");
  EXPECT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_EQ(file_names(outputs.path()), at_work);
  EXPECT_EQ(file_names(records), recorded_there);

  // Closed from outside, each removes its own file.
  for (process::Child& run : runs) {
    const std::vector<testing_support::ProcessEntry> driver = testing_support::children_named(run.pid(), "solvane-invoke");
    ASSERT_EQ(driver.size(), 1u);
    ::kill(driver.front().pid, SIGTERM);
    ASSERT_TRUE(long_exports::wait_for_end(run));
  }
  EXPECT_TRUE(file_names(outputs.path()).empty()) << fmt::format("{}", fmt::join(file_names(outputs.path()), ", "));
}

// The rules of the start's sweep, one case each, run by an ordinary user (another user than
// root, who runs the test). A record of a run that has ended is read only when it is a regular
// file of the starting user's own, of a sensible size, made in this pid namespace; of what it
// lists, only absolute paths of the shapes this program gives its temporaries, carrying that
// run's process id where the shape has one, and owned by that user, are removed. Whatever else
// a record lists stays, and the record goes; a record that is not read stays too.

// The user who starts in these cases, when root runs the test; the test's own user otherwise.
constexpr uid_t ordinary_user = 65534;

uid_t starting_user() { return ::geteuid() == 0 ? ordinary_user : ::geteuid(); }

void give(const fs::path& path, uid_t user) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  }
}

// Every entry under the folder, links not followed: its path below the folder and its kind.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator item(folder, fs::directory_options::none, error), end; !error && item != end;
       item.increment(error)) {
    const auto type = item->symlink_status().type();
    const char* kind = type == fs::file_type::directory ? "/" : type == fs::file_type::symlink ? " (link)" : "";
    entries.insert(item->path().lexically_relative(folder).string() + kind);
  }
  return entries;
}

std::string listed(const std::vector<fs::path>& paths) {
  std::string bytes;
  for (const fs::path& path : paths) bytes += path.native() + '\0';
  return bytes;
}

std::string dead_run_record(pid_t pid) {
  const auto self = testing_support::read_process(pid);
  EXPECT_TRUE(self);
  return record_name(boot_id(), pid, self ? self->start_time + 1 : 1);
}

constexpr std::string_view earlier_boot = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// A run of a boot before this one, in a pid namespace that is not this one.
std::string earlier_boot_record(pid_t pid) { return record_name(earlier_boot, pid, 1, pid_namespace() + 1); }

// A run of an earlier version, which named no machine, that has ended in this boot.
std::string earlier_version_record(pid_t pid) {
  const auto self = testing_support::read_process(pid);
  EXPECT_TRUE(self);
  return record_name(boot_id(), pid, self ? self->start_time + 1 : 1, pid_namespace(), std::nullopt);
}

// A run of an earlier version, of a boot before this one: this machine's, or another's that
// shares the home folder.
std::string earlier_version_earlier_boot_record(pid_t pid) {
  return record_name(earlier_boot, pid, 1, pid_namespace() + 1, std::nullopt);
}

struct SweepFolders {
  fs::path home;     // the starting user's home folder, given as HOME
  fs::path records;  // the records folder in the data folder (under the home folder)
  fs::path place;    // where a run's temporaries lie: an output folder, the temporary folder
  std::string dead;  // the record name of a run that has ended (this test's process id)
};

// How the start is told its data folder.
enum class DataHome {
  absolute,  // XDG_DATA_HOME names it
  relative,  // XDG_DATA_HOME is "data", a folder in the working folder: ignored, HOME counts
  unset,     // HOME alone names it: ~/.local/share
};

struct SweepCase {
  std::string_view what;
  // Lays out the record and what it lists.
  std::function<void(const SweepFolders&)> arrange;
  // What the start removes, below the place; the rest stays.
  std::set<std::string> removed = {};
  bool record_goes = true;
  bool needs_another_user = false;  // only when root runs the test
  bool started_by_root = false;     // root starts, over the ordinary user's data folder
  DataHome data_home = DataHome::absolute;
  // The name of the record of the run that has ended.
  std::string (*dead_record)(pid_t) = dead_run_record;
  bool needs_machine_id = false;  // only where the system names its machine
};

TEST(StartAfterAKilledRun, RemovesOnlyWhatIsCertainlyThatRunsOwnTemporary) {
  const pid_t pid = ::getpid();  // of the run that has ended: the start time in its record is not ours
  const std::string own = fmt::format(".graded.mov.{}-k3v9q2zx.part", pid);
  const std::string lookbook = fmt::format("quorvex-lookbook-{}-Ab3dE9", pid);
  const auto own_file = [](const fs::path& path, std::string_view text = "left") {
    write_file(path, text);
    give(path, starting_user());
  };
  const auto record = [&own_file](const SweepFolders& at, const std::vector<fs::path>& paths) {
    own_file(at.records / at.dead, listed(paths));
  };
  // The temporary files named by the program's own shapes, with the pid and random part.
  const std::vector<std::string> named_files = {
      own,
      fmt::format("..{}-0a1b2c3d.part", pid),  // an output's name too long to keep any of it
      fmt::format("quorvex-decode-{}-zz00aa11-IMG 0001.HEIC.png", pid),
      fmt::format("quorvex-vidstab-{}-zz00aa11-take 1.trf", pid),
      fmt::format("quorvex-stabilized-{}-zz00aa11-take 1.mov", pid),
      fmt::format("quorvex-gyroflow-{}-zz00aa11-take 1.mov", pid),
      fmt::format("quorvex-stabilized-{}-zz00aa11-.mov", pid)};  // a stem too long to keep any of it
  const std::vector<SweepCase> cases = {
      {"every shape of this program's temporaries, of the run that has ended",
       [&](const SweepFolders& at) {
         std::vector<fs::path> paths;
         for (const std::string& name : named_files) {
           own_file(at.place / name);
           paths.push_back(at.place / name);
         }
         for (const std::string& name : {lookbook, fmt::format("quorvex-compressor-{}-x0Y1z2", pid)}) {
           own_file(at.place / name / "pages" / "001.webp");
           give(at.place / name / "pages", starting_user());
           give(at.place / name, starting_user());
           paths.push_back(at.place / name);
         }
         record(at, paths);
       },
       [&] {
         std::set<std::string> removed(named_files.begin(), named_files.end());
         for (const std::string& folder : {lookbook, fmt::format("quorvex-compressor-{}-x0Y1z2", pid)}) {
           removed.insert({folder + "/", folder + "/pages/", folder + "/pages/001.webp"});
         }
         return removed;
       }()},
      {"a user's document and a user's folder",
       [&](const SweepFolders& at) {
         own_file(at.place / "notes.txt");
         own_file(at.place / "Projects" / "plan.txt");
         give(at.place / "Projects", starting_user());
         record(at, {at.place / "notes.txt", at.place / "Projects"});
       }},
      {"names that only look like this program's: another process's id, another purpose, no random part, "
       "no process id (the stabilization files' names of an earlier version)",
       [&](const SweepFolders& at) {
         const std::vector<std::string> names = {fmt::format(".graded.mov.{}-k3v9q2zx.part", pid + 1),
                                                 fmt::format(".graded.mov.{}-0.part", pid),
                                                 fmt::format("quorvex-lookbook-{}-Ab3dE9x", pid),
                                                 fmt::format("quorvex-notes-{}-Ab3dE9", pid),
                                                 fmt::format("quorvex-vidstab-{}-zz00aa11-take 1.trf", pid + 1),
                                                 fmt::format("quorvex-gyroflow-{}-zz00aa1-take 1.mov", pid),
                                                 fmt::format("quorvex-stabilized-{}-zz00aa11.mov", pid),
                                                 "quorvex-vidstab-take 1-1700000000123456789.trf",
                                                 "quorvex-stabilized-take 1-1700000000123456789.mov",
                                                 "quorvex-gyroflow-take 1-1700000000123456789.mov",
                                                 "quorvex-vidstab-take.trf", "graded.mov"};
         std::vector<fs::path> paths;
         for (const std::string& name : names) {
           own_file(at.place / name);
           paths.push_back(at.place / name);
         }
         record(at, paths);
       }},
      {"a relative path, read against the folder the start runs in",
       [&](const SweepFolders& at) {
         own_file(at.place / lookbook / "page");
         give(at.place / lookbook, starting_user());
         record(at, {fs::path(lookbook), fs::path(".") / own});
         own_file(at.place / own);
       }},
      {"a leftover's name on a folder where a file is made, and on a file where a folder is",
       [&](const SweepFolders& at) {
         own_file(at.place / own / "kept");
         give(at.place / own, starting_user());
         own_file(at.place / lookbook);
         record(at, {at.place / own, at.place / lookbook});
       }},
      {"a link with a leftover's name, to the user's document",
       [&](const SweepFolders& at) {
         own_file(at.place / "notes.txt");
         fs::create_symlink(at.place / "notes.txt", at.place / own);
         give(at.place / own, starting_user());
         fs::create_symlink(at.place, at.place / lookbook);
         give(at.place / lookbook, starting_user());
         record(at, {at.place / own, at.place / lookbook});
       }},
      {"a leftover's shape owned by another user",
       [&](const SweepFolders& at) {
         write_file(at.place / own, "root's");
         record(at, {at.place / own});
       },
       {}, true, true},
      {"root starts over the user's data folder, whose record lists root's file",
       [&](const SweepFolders& at) {
         write_file(at.place / own, "root's");
         record(at, {at.place / own});
       },
       {}, false, true, true},
      {"root starts over the user's data folder that holds no folder of the application's yet: it makes none",
       [&](const SweepFolders& at) { fs::remove_all(at.records.parent_path()); }, {}, false, true, true},
      {"root starts with the user's home folder, which holds no data folder yet: it makes none",
       [&](const SweepFolders& at) { fs::remove_all(at.home / ".local"); }, {}, false, true, true, DataHome::unset},
      {"root starts over a data folder of root's that a group with another member (the user) may write: it makes "
       "nothing there",
       [&](const SweepFolders& at) {
         fs::remove_all(at.records.parent_path());
         const fs::path data = at.home / ".local" / "share";
         for (const fs::path& folder : {at.home, at.home / ".local"}) give(folder, 0);
         ASSERT_EQ(::chown(data.c_str(), 0, ordinary_user), 0);  // nogroup, the user's primary group
         fs::permissions(data, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                   fs::perms::others_exec);
       },
       {}, false, true, true},
      {"root starts over a data folder of root's that only root's private group may write: its records count",
       [&](const SweepFolders& at) {
         const fs::path data = at.home / ".local" / "share";
         for (const fs::path& folder : {at.home, at.home / ".local", data, at.records.parent_path(), at.records}) {
           give(folder, 0);
         }
         fs::permissions(data, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                   fs::perms::others_exec);
         write_file(at.place / own, "root's");
         write_file(at.records / at.dead, listed({at.place / own}));
       },
       {own}, true, true, true},
      {"the data folder belongs to another user",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
         give(at.records.parent_path().parent_path(), starting_user() - 1);
       },
       {}, false, true},
      {"the records folder is a link, to a folder of the user's own",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         fs::remove(at.records);
         fs::create_directory(at.home / "elsewhere");
         give(at.home / "elsewhere", starting_user());
         fs::create_symlink(at.home / "elsewhere", at.records);
         give(at.records, starting_user());
         record(at, {at.place / own});
       },
       {}, false},
      {"another user's record",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         write_file(at.records / at.dead, listed({at.place / own}));
       },
       {}, false, true},
      {"a record that is a link to a record",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         own_file(at.place / "elsewhere", listed({at.place / own}));
         fs::create_symlink(at.place / "elsewhere", at.records / at.dead);
         give(at.records / at.dead, starting_user());
       },
       {}, false},
      {"a record that is a link to a device that never ends",
       [&](const SweepFolders& at) {
         fs::create_symlink("/dev/zero", at.records / at.dead);
         give(at.records / at.dead, starting_user());
       },
       {}, false},
      {"a record that is a FIFO",
       [&](const SweepFolders& at) {
         ASSERT_EQ(::mkfifo((at.records / at.dead).c_str(), 0600), 0);
         give(at.records / at.dead, starting_user());
       },
       {}, false},
      {"a record larger than any list of temporaries",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
         // Holes read as NUL bytes: empty paths, which a record may hold, up to 4 MiB.
         fs::resize_file(at.records / at.dead, 4 << 20);
       },
       {}, false},
      {"a record made in another pid namespace, where that process id may be running",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         const auto self = testing_support::read_process(::getpid());
         own_file(at.records / record_name(boot_id(), ::getpid(), self->start_time + 1, pid_namespace() + 1),
                  listed({at.place / own}));
       },
       {}, false},
      {"a record of this machine's earlier boot, made in another pid namespace: that process has certainly ended",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         own_file(at.place / lookbook / "page");
         give(at.place / lookbook, starting_user());
         record(at, {at.place / own, at.place / lookbook});
       },
       {own, lookbook + "/", lookbook + "/page"}, true, false, false, DataHome::absolute, earlier_boot_record, true},
      {"beside it, another machine's record of another boot (a home shared over the network): that run may be at work",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
         own_file(at.place / lookbook / "page");
         give(at.place / lookbook, starting_user());
         own_file(at.records / record_name(earlier_boot, pid, 1, pid_namespace(), "0123456789abcdef0123456789abcdef"),
                  listed({at.place / lookbook}));
       },
       {own}, true, false, false, DataHome::absolute, earlier_boot_record, true},
      {"a record of an earlier version, which named no machine, of this boot: this machine's",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
       },
       {own}, true, false, false, DataHome::absolute, earlier_version_record},
      {"a record of an earlier version, of another boot: it may be another machine's, at work",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
       },
       {}, false, false, false, DataHome::absolute, earlier_version_earlier_boot_record},
      {"a record of an earlier version, which named no pid namespace",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         own_file(at.records / fmt::format("{}-{}-1", boot_id(), ::getpid()), listed({at.place / own}));
       },
       {}, false},
      {"a data folder named relative to the working folder is ignored: the one in the home folder counts",
       [&](const SweepFolders& at) {
         own_file(at.place / own);
         record(at, {at.place / own});
         // What the relative name would find: another dead run's record, listing a leftover.
         const fs::path elsewhere = at.place / "data" / "com.solvane.tools" / "temporaries";
         own_file(at.place / lookbook / "page");
         give(at.place / lookbook, starting_user());
         own_file(elsewhere / at.dead, listed({at.place / lookbook}));
         for (const fs::path& folder : {elsewhere, elsewhere.parent_path(), elsewhere.parent_path().parent_path()}) {
           give(folder, starting_user());
         }
       },
       {own}, true, false, false, DataHome::relative},
  };

  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    if (c.needs_machine_id && !core::machine_id()) {
      std::cout << "skipped, the system names no machine: " << c.what << "\n";
      continue;
    }
    testing_support::TempDir home, place;
    const fs::path data = home / ".local" / "share";
    const SweepFolders at{home.path(), data / "com.solvane.tools" / "temporaries", place.path(), c.dead_record(pid)};
    fs::create_directories(at.records);
    for (const fs::path& folder : {home.path(), home / ".local", data, data / "com.solvane.tools", at.records,
                                   place.path()}) {
      give(folder, starting_user());
    }
    c.arrange(at);
    const std::set<std::string> place_before = tree(place.path());
    std::set<std::string> home_before = tree(home.path());

    testing_support::ScopedEnv home_folder("HOME", home.path().string());
    // Bounded: a start that waits on a record must fail here, not hang the suite.
    std::vector<std::string> launcher = {"timeout", "120"};
    if (::geteuid() == 0 && !c.started_by_root) {
      launcher.insert(launcher.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    launcher.insert(launcher.end(), {"env", "--chdir=" + place.path().string()});
    if (c.data_home == DataHome::absolute) launcher.push_back("XDG_DATA_HOME=" + data.string());
    if (c.data_home == DataHome::relative) launcher.push_back("XDG_DATA_HOME=data");
    if (c.data_home == DataHome::unset) launcher.push_back("--unset=XDG_DATA_HOME");
    const testing_support::InvokeOutcome started =
        testing_support::run_invoke_through(launcher, {"resolve_bundled_media_tools"});
    EXPECT_EQ(started.status, 0) << started.out << started.err;

    std::set<std::string> place_expected;
    std::ranges::set_difference(place_before, c.removed, std::inserter(place_expected, place_expected.end()));
    EXPECT_EQ(tree(place.path()), place_expected);
    if (c.record_goes) home_before.erase((at.records / at.dead).lexically_relative(home.path()).string());
    EXPECT_EQ(tree(home.path()), home_before);
  }
}

// Root run with an ordinary user's data folder (sudo keeping HOME, or sudo -E): that user could
// read root's record names there and place a link, named as the record being rewritten
// ("{record}.new"), to a file only root may write. Root keeps no record in that user's folder at
// all, and the export goes on without one.
TEST(StartAfterAKilledRun, RootWritesNothingInAnotherUsersDataFolderNorThroughALinkPlacedThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root and another user";
  testing_support::TempDir data, secret, outputs;
  const fs::path records = data / "com.solvane.tools" / "temporaries";
  fs::create_directories(records);
  for (const fs::path& folder : {data.path(), data / "com.solvane.tools", records}) give(folder, ordinary_user);
  const fs::path root_only = write_file(secret / "root-only", "root's own");
  fs::permissions(root_only, fs::perms::owner_read | fs::perms::owner_write);

  // The shell that becomes the driver (exec keeps the process id and start time) names root's
  // record as the driver will, and the user places the link before the driver starts.
  const std::string place_link =
      "name=$3$(cat /proc/sys/kernel/random/boot_id)-$$-$(cut -d' ' -f22 /proc/$$/stat)"
      "-pidns$(stat -L -c %i /proc/self/ns/pid)\n"
      "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s \"$1\" \"$2/$name.new\" || exit 9\n"
      "shift 3\n"
      "exec \"$@\"\n";
  const std::string machine = core::machine_id() ? *core::machine_id() + "-" : "";
  const fs::path photo = testing_support::media_fixture(testing_support::fixture::kPng);
  const testing_support::InvokeOutcome exported = testing_support::run_invoke_through(
      {"env", "XDG_DATA_HOME=" + data.path().string(), "sh", "-c", place_link, "sh", root_only.string(),
       records.string(), machine},
      {"transcode_image_export", payload({{"ffmpegPath", "/usr/bin/ffmpeg"},
                                          {"inputPath", photo.string()},
                                          {"outputPath", (outputs / "photo.png").string()},
                                          {"imageFormat", "png"},
                                          {"imageQuality", 90},
                                          {"resolutionPreset", "original"}})
                                     .dump()});
  EXPECT_EQ(exported.status, 0) << exported.out << exported.err;
  EXPECT_EQ(file_names(outputs.path()), std::set<std::string>{"photo.png"});

  EXPECT_EQ(read_file(root_only), "root's own");
  EXPECT_EQ(fs::status(root_only).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::set<std::string> left = tree(data.path());
  ASSERT_EQ(left.size(), 3u) << fmt::format("{}", fmt::join(left, ", "));
  EXPECT_TRUE(left.rbegin()->ends_with(".new (link)")) << "only the user's link: " << *left.rbegin();
}

}  // namespace
