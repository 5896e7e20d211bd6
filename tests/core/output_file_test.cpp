// The one rule every export writes its output by, at the edges a user reaches: paths as long as
// the system takes, an output folder moved away while the file is written, and output folders
// that the disk has no room for.

#include "core/output_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "support/temp_dir.h"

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
TEST(OutputFolder, AFolderThatCannotBeMadeHalfWayLeavesNoneOfThoseMadeBefore) {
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

}  // namespace
