/*
 * Tests how bundled_tools finds ffmpeg, ffprobe and named tools in three kinds of place: the
 * application's resource folder, the folder named by the resources variable, and development
 * folders under the working folder. The fixture moves each test into a fresh working folder inside
 * a TempDir, with the variable unset, so only folders the test makes can be found. Working tools
 * are symlinks to /usr/bin and failing ones are scripts that exit 1. Each test checks which
 * candidate wins, or in what order the folders are listed.
 */
#include "tools/bundled_tools.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace bundled_tools;
using testing_support::TempDir;

// Each test works in a fresh working folder with the variable unset; both are put back after.
class BundledTools : public testing::Test {
 protected:
  // The previous folder and variable are saved before anything changes; gtest calls TearDown even
  // after an ASSERT ends the body, so both come back.
  void SetUp() override {
    previous_dir_ = fs::current_path();
    if (const char* value = std::getenv(kResourcesDirVariable)) previous_variable_ = value;
    ::unsetenv(kResourcesDirVariable);
    fs::create_directories(work());
    // The tests below expect development folders under the current folder, so moving into work()
    // keeps every other folder out of the search.
    fs::current_path(work());
  }
  void TearDown() override {
    // Returning to the old folder happens before temp_ is destroyed with the fixture, so the
    // folder being removed is never the current one.
    fs::current_path(previous_dir_);
    if (previous_variable_) ::setenv(kResourcesDirVariable, previous_variable_->c_str(), 1);
    else ::unsetenv(kResourcesDirVariable);
  }

  fs::path work() const { return temp_ / "work"; }
  fs::path tools_in(const fs::path& root) const { return root / kToolSubfolder; }

  // The real tool, linked into a resource folder.
  fs::path install_real(const fs::path& root, const std::string& name) const {
    fs::create_directories(tools_in(root));
    // Linked rather than copied: the link's path, not /usr/bin, is what the expectations compare
    // against.
    fs::create_symlink("/usr/bin/" + name, tools_in(root) / name);
    return tools_in(root) / name;
  }
  // A tool that fails "-version": the real ones never do.
  fs::path install_failing(const fs::path& root, const std::string& name) const {
    return testing_support::write_script(tools_in(root) / name, "#!/bin/sh\nexit 1\n");
  }
  AppHandle app_with_resources(const fs::path& resource_dir) const {
    AppHandle app;
    app.resource_dir = resource_dir;
    return app;
  }

  TempDir temp_;
  fs::path previous_dir_;
  std::optional<std::string> previous_variable_;
};

TEST_F(BundledTools, PackagedToolsComeFromTheResourceFolder) {
  fs::path resources = temp_ / "App" / "Resources";
  fs::path ffmpeg = install_real(resources, "ffmpeg");
  fs::path ffprobe = install_real(resources, "ffprobe");
  auto tools = resolve_bundled_media_tools(app_with_resources(resources));
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->ffmpeg, ffmpeg.string());
  EXPECT_EQ(tools->ffprobe, ffprobe.string());
  // The command body gives the same answer as compact JSON, with the field bundled set to true.
  EXPECT_EQ(core::json_compact(*command_bodies::resolve_bundled_media_tools(app_with_resources(resources))),
            R"({"ffmpeg":")" + ffmpeg.string() + R"(","ffprobe":")" + ffprobe.string() + R"(","bundled":true})");
}

// An ffprobe alone is not enough: bundled_bin_dir needs an ffmpeg, and both the resolver and the
// command body answer null, with or without a resource folder.
TEST_F(BundledTools, NothingWithoutAnFfmpegAnswersNull) {
  fs::path resources = temp_ / "Resources";
  install_real(resources, "ffprobe");
  EXPECT_FALSE(bundled_bin_dir(app_with_resources(resources)));
  EXPECT_FALSE(resolve_bundled_media_tools(app_with_resources(resources)));
  EXPECT_EQ(core::json_compact(*command_bodies::resolve_bundled_media_tools(app_with_resources(resources))), "null");
  EXPECT_EQ(core::json_compact(*command_bodies::resolve_bundled_media_tools(AppHandle{})), "null");
}

TEST_F(BundledTools, TheWorkingFoldersResourcesServeARunFromTheSourceTree) {
  struct Case {
    fs::path root;
  };
  // Both development folders are tried, each in a case of its own, with no resource folder in the
  // handle.
  const Case cases[] = {{work() / "resources"}, {work() / kNativeProjectFolder / "resources"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    fs::path ffmpeg = install_real(c.root, "ffmpeg");
    fs::path ffprobe = install_real(c.root, "ffprobe");
    auto tools = resolve_bundled_media_tools(AppHandle{});
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->ffmpeg, ffmpeg.string());
    EXPECT_EQ(tools->ffprobe, ffprobe.string());
    // Removed so the next case is found on its own and not through the folder just checked.
    fs::remove_all(c.root);
  }
}

TEST_F(BundledTools, AFailingPackagedFfmpegGivesWayToTheDevelopmentFolders) {
  fs::path resources = temp_ / "Resources";
  install_failing(resources, "ffmpeg");
  fs::path packaged_ffprobe = install_real(resources, "ffprobe");
  // The packaged ffmpeg script exits 1 on -version, so the resolver has to take ffmpeg from
  // work()/resources.
  fs::path dev_ffmpeg = install_real(work() / "resources", "ffmpeg");
  install_real(work() / "resources", "ffprobe");
  auto tools = resolve_bundled_media_tools(app_with_resources(resources));
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->ffmpeg, dev_ffmpeg.string());
  // The folder is still chosen by its ffmpeg file, so its working ffprobe is taken.
  EXPECT_EQ(tools->ffprobe, packaged_ffprobe.string());
}

TEST_F(BundledTools, ToolsThatCannotRunArePassedOver) {
  fs::path resources = temp_ / "Resources";
  // A file that exists but cannot be run: bundled_bin_dir still picks the folder by the file's
  // presence, while executable_runs rejects it.
  testing_support::write_file(tools_in(resources) / "ffmpeg", "not a program");  // not executable
  install_real(resources, "ffprobe");
  EXPECT_EQ(bundled_bin_dir(app_with_resources(resources)), tools_in(resources));
  EXPECT_FALSE(executable_runs(tools_in(resources) / "ffmpeg"));
  EXPECT_FALSE(resolve_bundled_media_tools(app_with_resources(resources)));

  // A runnable development ffmpeg with a failing ffprobe beside it, and no packaged ffprobe left,
  // still gives no pair.
  install_real(work() / "resources", "ffmpeg");
  install_failing(work() / "resources", "ffprobe");
  fs::remove(tools_in(resources) / "ffprobe");
  EXPECT_FALSE(resolve_bundled_media_tools(app_with_resources(resources)));
}

TEST_F(BundledTools, TheVariableCountsOnlyForAnExistingFolderWithAUtf8Name) {
  fs::path named = temp_ / "named";
  fs::create_directories(named);
  fs::path weird = temp_ / "res\xff";
  fs::create_directories(weird);
  testing_support::write_file(temp_ / "a-file", "");
  const std::vector<fs::path> dev_folders = {work() / kNativeProjectFolder / "resources", work() / "resources"};
  struct Case {
    std::string value;
    bool listed;
  };
  // Only an existing folder with a UTF-8 name is listed first, kept exactly as written with its
  // trailing slash. A missing path, a plain file, the name with byte 0xff and an empty value add
  // nothing.
  const Case cases[] = {
      {named.string() + "/", true},  // used unchanged
      {(temp_ / "missing").string(), false},
      {(temp_ / "a-file").string(), false},
      {weird.string(), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(kResourcesDirVariable, c.value.c_str(), 1);
    std::vector<fs::path> expected = dev_folders;
    // Any listed value goes before the two development folders, and the project folder comes first
    // of those.
    if (c.listed) expected.insert(expected.begin(), fs::path(c.value));
    EXPECT_EQ(dev_resource_candidates(), expected);
  }
}

TEST_F(BundledTools, ResourceRootsListEachFolderOnce) {
  fs::path resources = temp_ / "Resources";
  fs::create_directories(resources);
  ::setenv(kResourcesDirVariable, (temp_.path().string() + "//Resources/./").c_str(), 1);
  EXPECT_EQ(resource_roots(app_with_resources(resources)),
            (std::vector<fs::path>{resources, work() / kNativeProjectFolder / "resources", work() / "resources"}));
  ::unsetenv(kResourcesDirVariable);
  // Without the variable only the two development folders remain. When the resource folder is
  // work()/resources, it leads the list and is not repeated among the development folders.
  EXPECT_EQ(resource_roots(AppHandle{}),
            (std::vector<fs::path>{work() / kNativeProjectFolder / "resources", work() / "resources"}));
  // The resource folder may itself be the working folder's resources.
  EXPECT_EQ(resource_roots(app_with_resources(work() / "resources")),
            (std::vector<fs::path>{work() / "resources", work() / kNativeProjectFolder / "resources"}));
}

TEST_F(BundledTools, NamedToolsComeFromTheDevelopmentFoldersButNotTheResourceFolder) {
  // Named tools are looked up in the development folders. Any file counts, even an empty one, and
  // the project folder's copy wins once both exist, while a folder of that name does not count.
  EXPECT_FALSE(bundled_named_tool("pdfinfo"));
  fs::path pdfinfo = testing_support::write_file(tools_in(work() / "resources") / "pdfinfo", "");
  EXPECT_EQ(bundled_named_tool("pdfinfo"), pdfinfo);
  fs::path earlier = testing_support::write_file(tools_in(work() / kNativeProjectFolder / "resources") / "pdfinfo", "");
  EXPECT_EQ(bundled_named_tool("pdfinfo"), earlier);
  fs::create_directories(tools_in(work() / "resources") / "pdftoppm");  // a folder is no tool
  EXPECT_FALSE(bundled_named_tool("pdftoppm"));
}

// The resource folder is beside the folder that holds the program: an application package's
// Contents/Resources on macOS, and on Linux the `resources` folder that the shell reports too.
TEST_F(BundledTools, TheExecutableRelativeFolderIsTheResourceFolderBesideTheProgramsFolder) {
#if defined(__APPLE__)
  // On macOS the program sits in Contents/MacOS, so the resource folder is its sibling,
  // Contents/Resources.
  const fs::path executable = temp_ / "Solvane.app" / "Contents" / "MacOS" / "solvane";
  const fs::path resources = temp_ / "Solvane.app" / "Contents" / "Resources";
#else
  // Elsewhere the program sits one folder down, in build, and resources is the folder beside
  // build.
  const fs::path executable = temp_ / "Solvane" / "build" / "solvane-tools";
  const fs::path resources = temp_ / "Solvane" / "resources";
  // The name a macOS package uses is not searched here.
  fs::create_directories(temp_ / "Solvane" / "Resources" / kToolSubfolder);
#endif
  testing_support::write_file(executable, "");
  // The resource folder follows from the path alone, while the tool folder is only given once
  // kToolSubfolder exists inside it.
  EXPECT_EQ(resource_dir_beside_executable(executable), resources);
  EXPECT_FALSE(bin_dir_beside_executable(executable));
  fs::create_directories(resources / kToolSubfolder);
  EXPECT_EQ(bin_dir_beside_executable(executable), resources / kToolSubfolder);
  // The test program itself has no such folder beside it.
  EXPECT_FALSE(bundled_bin_dir_from_exe());
  EXPECT_FALSE(resource_dir_from_exe());
}

}  // namespace
