// The one rule every export writes its output by, at the edges a user reaches: paths as long as
// the system takes, and an output folder moved away while the file is written.

#include "core/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

}  // namespace
