#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "shell/settings_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SettingsStore, SavedValuesLoadBackInTheirOrder) {
  TempDir data;
  auto file = settings_store::store_file(data / "com.solvane.tools", "settings.json");
  ASSERT_TRUE(file);
  auto store = settings_store::load(*file);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->values.empty());
  store->values["ffmpegPath"] = "/usr/bin/ffmpeg";
  store->values["setupSkipped"] = true;
  store->values["slogExportEngine"] = "ffmpeg";
  store->values["nested"] = {{"smoothness", 0.45}, {"list", {1, 2}}};
  ASSERT_TRUE(settings_store::save(*store));
  auto again = settings_store::load(*file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->values, store->values);
  EXPECT_EQ(again->values.begin().key(), "ffmpegPath");
  // Nothing but the store itself stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file->parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsStore, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  TempDir data;
  const auto file = write_file(data / "settings.json", R"({"ffmpegPath":"/old"})");
  settings_store::Store store{file, {{"ffmpegPath", std::string(64 * 1024, 'x')}}};
  // A file size limit makes the write fail part-way, as a full disk would (root included).
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto saved = settings_store::save(store);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("failed to write ")) << saved.error();
  EXPECT_EQ(read_file(file), R"({"ffmpegPath":"/old"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 1);
}

TEST(SettingsStore, ReplacesTheFileInOneStep) {
  TempDir data;
  const auto file = write_file(data / "settings.json", R"({"a":1})");
  // A reader that opened the old file keeps reading the old content: the new file is a new inode.
  struct stat before{};
  ::stat(file.c_str(), &before);
  settings_store::Store store{file, {{"a", 2}}};
  ASSERT_TRUE(settings_store::save(store));
  struct stat after{};
  ::stat(file.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(file), "{\n  \"a\": 2\n}");
}

TEST(SettingsStore, DamagedFilesAreReportedAndKept) {
  TempDir data;
  for (const auto* text : {"{\"a\":", "[1,2]", "not json"}) {
    SCOPED_TRACE(text);
    const auto file = write_file(data / "settings.json", text);
    EXPECT_FALSE(settings_store::load(file));
    EXPECT_EQ(read_file(file), text);
  }
}

// Root run with an ordinary user's data folder (sudo keeping HOME), or with it in a folder of
// root's that a group with another member may write: the save is refused, nothing is made in
// that folder, and a link the user placed leads nowhere.
TEST(SettingsStore, RootMakesNothingInAnotherUsersFolderNorWritesThroughItsLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act on a folder of another user's";
  constexpr uid_t other_user = 65534;
  constexpr gid_t others_group = 65534;  // nogroup, the other user's primary group
  struct Case {
    const char* name;
    uid_t owner;  // of the folder that holds the application's folder
    gid_t group;
    mode_t mode;
    bool link_to_target;  // the application's folder is the user's link to a folder of root's
  };
  const Case rows[] = {{"a missing application folder", other_user, other_user, 0700, false},
                       {"a planted link", other_user, other_user, 0700, true},
                       {"root's folder that a group with another member may write", 0, others_group, 0775, false}};
  for (const Case& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir home;
    TempDir target;
    ASSERT_EQ(::chown(home.path().c_str(), row.owner, row.group), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), row.mode), 0);
    const fs::path app_folder = home / "com.solvane.tools";
    if (row.link_to_target) {
      fs::create_directory_symlink(target.path(), app_folder);
      ASSERT_EQ(::lchown(app_folder.c_str(), other_user, other_user), 0);
    }
    settings_store::Store store{app_folder / "settings.json", {{"ffmpegPath", "/usr/bin/ffmpeg"}}};
    const auto saved = settings_store::save(store);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("failed to save ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(": another user could change it")) << saved.error();
    EXPECT_EQ(fs::is_symlink(app_folder), row.link_to_target);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), row.link_to_target ? 1 : 0);
    EXPECT_TRUE(fs::is_empty(target.path()));
  }
}

TEST(SettingsStore, StoreNamesStayInTheDataFolder) {
  for (const std::string name : {"", "../settings.json", "/etc/settings.json", "a/../../b", "dir/"})
    EXPECT_FALSE(settings_store::store_file("/data", name)) << name;
  // A name the system would cut at its NUL: "/data/.." once opened.
  EXPECT_FALSE(settings_store::store_file("/data", std::string("..\0", 3)));
  EXPECT_EQ(settings_store::store_file("/data", "settings.json").value_or(""), "/data/settings.json");
}

}  // namespace
