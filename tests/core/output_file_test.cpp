// The one rule every export writes its output by, at the edges a user reaches: paths as long as
// the system takes, an output folder moved away while the file is written, output folders that
// the disk has no room for and that a failed export made, and kernel files.

#include "core/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/scratch_paths.h"
#include "support/kernel_places.h"
#include "support/temp_dir.h"
#include "tools/running_work.h"

namespace {

namespace fs = std::filesystem;
using testing_support::file_names;
using testing_support::path_of_length;
using testing_support::read_file;
using testing_support::write_file;

// Writes `bytes` as a program would: by the path the rule hands out.
void write_as_program(const core::OutputFile& file, const std::string& bytes) {
  const int descriptor = ::open(file.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0) << file.path() << ": " << errno;
  ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(descriptor);
}

TEST(OutputFile, ReplacesAFileAtTheLongestPathsBothWritersReach) {
  struct Case {
    size_t length;
    std::string name;
  };
  // Names shorter than the temporary suffix, and names long enough to be cut, at lengths up to
  // the system's limit (PATH_MAX counts the ending NUL byte).
  const Case cases[] = {
      {PATH_MAX - 1, "o"}, {PATH_MAX - 1, "out.mp3"}, {4090, "export.zip"},
      {4090, std::string(200, 'n') + ".mov"}, {4000, std::string(250, 'n') + ".png"},
  };
  int number = 0;
  for (const Case& c : cases) {
    for (core::OutputFile::Writer writer : {core::OutputFile::Writer::descriptor, core::OutputFile::Writer::program}) {
      SCOPED_TRACE(fmt::format("{} bytes ending in a name of {}, written by {}", c.length, c.name.size(),
                               writer == core::OutputFile::Writer::program ? "a program" : "this process"));
      testing_support::TempDir dir;
      const fs::path output = path_of_length(dir / fmt::format("case-{}", number++), c.length, c.name);
      ASSERT_EQ(output.native().size(), c.length);
      write_file(output, "earlier");

      auto target = core::resolve_output_target(output);
      ASSERT_TRUE(target) << target.error();
      auto file = core::OutputFile::open(*target, writer);
      ASSERT_TRUE(file) << file.error();
      EXPECT_FALSE(file->in_place());
      EXPECT_LT(file->path().native().size(), size_t{PATH_MAX});
      if (writer == core::OutputFile::Writer::program) {
        write_as_program(*file, "new bytes");
        EXPECT_TRUE(file->holds_file());
      } else {
        ASSERT_TRUE(file->write_all("new bytes"));
      }
      EXPECT_EQ(read_file(output), "earlier");
      auto committed = file->commit();
      ASSERT_TRUE(committed) << committed.error();
      EXPECT_EQ(read_file(output), "new bytes");
      EXPECT_EQ(file_names(output.parent_path()), std::set<std::string>{c.name});
    }
  }
}

TEST(OutputFile, ACommitIntoAFolderMovedAwayFailsAndLeavesNothingBehind) {
  for (core::OutputFile::Writer writer : {core::OutputFile::Writer::descriptor, core::OutputFile::Writer::program}) {
    SCOPED_TRACE(writer == core::OutputFile::Writer::program ? "a program" : "this process");
    testing_support::TempDir dir;
    const fs::path output = write_file(dir / "exports" / "clip.mp3", "earlier");
    auto target = core::resolve_output_target(output);
    ASSERT_TRUE(target) << target.error();
    {
      auto file = core::OutputFile::open(*target, writer);
      ASSERT_TRUE(file) << file.error();
      if (writer == core::OutputFile::Writer::program) {
        write_as_program(*file, "new bytes");
      } else {
        ASSERT_TRUE(file->write_all("new bytes"));
      }
      fs::rename(dir / "exports", dir / "moved");
      EXPECT_TRUE(file->holds_file()) << "the bytes are still there, in the moved folder";
      auto committed = file->commit();
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error(), "No such file or directory (os error 2)");
    }
    EXPECT_EQ(file_names(dir / "moved"), std::set<std::string>{"clip.mp3"});
    EXPECT_EQ(read_file(dir / "moved" / "clip.mp3"), "earlier");
    EXPECT_FALSE(fs::exists(dir / "exports"));
  }
}

// A file system that takes two more entries (a small tmpfs), mounted in a mount namespace of a
// child process: making out/a/b/c fails at c, and a and b go again.
TEST(OutputFolders, AFolderThatCannotBeMadeHalfWayLeavesNoneOfThoseMadeBefore) {
  testing_support::TempDir dir;
  const fs::path output = dir / "a" / "b" / "c" / "song.mp3";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int cannot_mount = 77;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", dir.path().c_str(), "tmpfs", 0, "nr_inodes=3,size=1m") != 0) {
      std::_Exit(cannot_mount);
    }
    const Result<core::OutputFolders> made = core::OutputFolders::make(output);
    const std::string expected = fmt::format("No se pudo crear la carpeta de salida ({}): No space left on device "
                                             "(os error 28)",
                                             output.parent_path().string());
    const bool refused = !made && made.error() == expected;
    if (!refused) std::fprintf(stderr, "answer: %s\n", made ? "made" : made.error().c_str());
    const bool nothing_left = fs::is_empty(dir.path());
    if (!nothing_left) std::fprintf(stderr, "left: %s\n", fmt::format("{}", fmt::join(file_names(dir.path()), ", ")).c_str());
    std::_Exit(refused && nothing_left ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this user may not mount a file system of its own";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every folder under `root`, relative to it.
std::set<std::string> folders_under(const fs::path& root) {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) found.insert(entry.path().lexically_relative(root).string());
  }
  return found;
}

// The folders an export made go again when it lets them go without keeping them, innermost
// first, and only while they are empty and its own; exports that share a folder keep it until the
// last of them lets it go.
TEST(OutputFolders, TheFoldersAnExportMadeGoUnlessItKeepsThem) {
  struct Case {
    std::string_view what;
    // Makes the exports' folders under `root` and lets them go or keeps them as the case says.
    std::function<void(const fs::path& root)> run;
    std::set<std::string> left;  // the folders under the root afterwards
  };
  const auto make = [](const fs::path& output) {
    Result<core::OutputFolders> folders = core::OutputFolders::make(output);
    EXPECT_TRUE(folders) << folders.error();
    return folders ? std::move(*folders) : core::OutputFolders();
  };
  const Case cases[] = {
      {"a failed export, below a folder that was there",
       [&](const fs::path& root) {
         fs::create_directory(root / "kept");
         make(root / "kept" / "a" / "b" / "c" / "out.mp3");
       },
       {"kept"}},
      {"an export that succeeded",
       [&](const fs::path& root) { make(root / "a" / "b" / "out.mp3").keep(); },
       {"a", "a/b"}},
      {"a failed export whose folder took another file meanwhile",
       [&](const fs::path& root) {
         core::OutputFolders folders = make(root / "a" / "b" / "c" / "out.mp3");
         write_file(root / "a" / "b" / "notes.txt", "the user's own notes");
       },
       {"a", "a/b"}},
      {"a failed export whose folder was replaced meanwhile",
       [&](const fs::path& root) {
         core::OutputFolders folders = make(root / "a" / "out.mp3");
         fs::rename(root / "a", root / "moved");
         fs::create_directory(root / "a");
       },
       {"a", "moved"}},
      {"two failed exports sharing a folder, the first done first",
       [&](const fs::path& root) {
         std::optional<core::OutputFolders> first(make(root / "x" / "y" / "out.mp3"));
         core::OutputFolders second = make(root / "x" / "z" / "out.mp3");
         first.reset();
         EXPECT_EQ(folders_under(root), (std::set<std::string>{"x", "x/z"}));
       },
       {}},
      {"an export that succeeded in a folder another one made and then failed",
       [&](const fs::path& root) {
         core::OutputFolders first = make(root / "x" / "y" / "out.mp3");
         make(root / "x" / "out.mp3").keep();
       },
       {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    c.run(dir.path());
    EXPECT_EQ(folders_under(dir.path()), c.left);
  }
}

// The application's close removes the folders of unfinished exports, and from then on none is
// made. Run in a child process, which the close ends for good.
TEST(OutputFolders, TheCloseRemovesTheFoldersOfUnfinishedExportsAndMakesNoMore) {
  testing_support::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<core::OutputFolders> running = core::OutputFolders::make(dir / "a" / "b" / "out.mp3");
    Result<core::OutputFolders> done = core::OutputFolders::make(dir / "done" / "out.mp3");
    if (!running || !done) std::_Exit(2);
    done->keep();
    running_work::end_running_work();
    const Result<core::OutputFolders> after = core::OutputFolders::make(dir / "later" / "out.mp3");
    const bool refused =
        !after && after.error() == fmt::format("No se pudo crear la carpeta de salida ({}): {}",
                                               (dir / "later").string(), core::closing_text);
    const bool only_kept = folders_under(dir.path()) == std::set<std::string>{"done"};
    if (!refused) std::fprintf(stderr, "answer: %s\n", after ? "made" : after.error().c_str());
    if (!only_kept) std::fprintf(stderr, "left: %s\n", fmt::format("{}", fmt::join(folders_under(dir.path()), ", ")).c_str());
    std::_Exit(refused && only_kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Kernel files and folders are found as such whatever leads to them, and never written nor made,
// even when a caller takes a kernel setting for an ordinary file.
TEST(OutputFile, AKernelFileIsNeverWrittenNorAFolderMadeAmongThem) {
  testing_support::TempDir dir;
  struct Case {
    std::string_view what;
    fs::path output;
  };
  std::vector<Case> cases = {
      {"a file of sysfs", "/sys/kernel/uevent_seqnum"},
      {"a file not made yet in sysfs", "/sys/kernel/solvane-export.mp3"},
      {"a file in folders not made yet in sysfs", "/sys/kernel/new/deeper/export.mp3"},
      {"a kernel setting in /proc", "/proc/sys/kernel/ostype"},
      {"a link to a kernel setting", dir / "out.mp3"},
  };
  fs::create_symlink("/proc/sys/kernel/ostype", dir / "out.mp3");
  const testing_support::TestCgroup cgroup;
  if (!cgroup.setting().empty()) {
    cases.push_back({"a setting of a cgroup", cgroup.setting()});
    cases.push_back({"a file in a cgroup not made yet", cgroup.path() / "new" / "export.mp3"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<core::OutputTarget> target = core::resolve_output_target(c.output);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->kind, core::OutputTarget::Kind::special);
    const Result<void> refused = core::refuse_unwritable_output(c.output.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), core::special_file_text);
    const Result<core::OutputFolders> folders = core::OutputFolders::make(c.output);
    if (!fs::exists(c.output.parent_path())) {
      ASSERT_FALSE(folders);
      EXPECT_EQ(folders.error(), fmt::format("No se pudo crear la carpeta de salida ({}): {}",
                                             c.output.parent_path().string(), core::kernel_folder_text));
      EXPECT_FALSE(fs::exists(c.output.parent_path()));
    }
  }
  if (cgroup.setting().empty()) GTEST_SKIP() << "no cgroup of the test's own (needs root): its rows were left out";

  // Taken for an ordinary file, the setting is still refused by both writers, and keeps its value.
  const std::string value = read_file(cgroup.setting());
  for (core::OutputFile::Writer writer : {core::OutputFile::Writer::descriptor, core::OutputFile::Writer::program}) {
    const core::OutputTarget taken{.path = cgroup.setting(), .kind = core::OutputTarget::Kind::file, .permissions = 0644};
    const Result<core::OutputFile> file = core::OutputFile::open(taken, writer);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), core::special_file_text);
  }
  EXPECT_EQ(read_file(cgroup.setting()), value);
}

// A kernel setting mounted over a file of an ordinary folder that takes no new file: the rule
// would write such a file in place, and never does. Run in a child process with a mount namespace
// of its own, as another user than root, so that the folder takes no new file.
TEST(OutputFile, AKernelSettingMountedOverAFileIsNeverWrittenInPlace) {
  const testing_support::TestCgroup cgroup;
  if (cgroup.setting().empty()) GTEST_SKIP() << "no cgroup of the test's own (needs root)";
  testing_support::TempDir dir;
  constexpr uid_t other_user = 65534;
  const fs::path folder = dir / "locked";
  const fs::path output = write_file(folder / "out.mp3", "earlier export");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(cgroup.setting().c_str(), other_user, other_user), 0);
  const std::string value = read_file(cgroup.setting());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int cannot_mount = 77;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(cgroup.setting().c_str(), output.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      std::_Exit(cannot_mount);
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
        ::setresuid(other_user, other_user, other_user) != 0) {
      std::_Exit(3);
    }
    bool refused = true;
    for (core::OutputFile::Writer writer : {core::OutputFile::Writer::descriptor, core::OutputFile::Writer::program}) {
      // As it stood before the setting was mounted there: this user's own writable file.
      const core::OutputTarget taken{
          .path = output, .kind = core::OutputTarget::Kind::file, .permissions = 0644, .owner = other_user};
      const Result<core::OutputFile> file = core::OutputFile::open(taken, writer);
      if (file || file.error() != core::special_file_text) {
        std::fprintf(stderr, "answer: %s\n", file ? "opened" : file.error().c_str());
        refused = false;
      }
    }
    Result<core::OutputTarget> target = core::resolve_output_target(output);
    const bool found = target && target->kind == core::OutputTarget::Kind::special;
    if (!found) std::fprintf(stderr, "the mounted setting was not found to be a kernel file\n");
    std::_Exit(refused && found ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this user may not mount";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(cgroup.setting()), value);
  EXPECT_EQ(read_file(output), "earlier export");
}

}  // namespace
