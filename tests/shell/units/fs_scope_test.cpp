/*
 * Tests for the check that a path lies inside the allowed file scope. The fixture builds a
 * temporary root containing a home folder, a file outside it and symlinks that point both inside
 * and out. Each case is then checked against allow patterns based on $HOME, and against deny
 * patterns that take precedence.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/fs_scope.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

struct FsScope : ::testing::Test {
  TempDir root;
  fs::path home = root / "home";
  // $HOME in a pattern stands for the fixture's home folder rather than the real one. The deny
  // list starts empty.
  fs_scope::Scope scope{{"$HOME/**", "/Volumes/**", "/Applications/**"}, {}, home};

  void SetUp() override {
    write_file(home / "clip.mov", "movie");
    write_file(root / "outside/secret.txt", "secret");
    write_file(root / "homework/notes.txt", "notes");
    // Links under home: escape leads outside, link-to-clip stays inside, and hostname points at a
    // system file.
    fs::create_directory_symlink(root / "outside", home / "escape");
    fs::create_symlink(home / "clip.mov", home / "link-to-clip");
    fs::create_symlink("/etc/hostname", home / "hostname");
  }
};

TEST_F(FsScope, AllowsWhatResolvesInsideTheHomeFolder) {
  struct Case {
    std::string given;
    fs::path resolved;
  };
  const Case cases[] = {
      {(home / "clip.mov").string(), home / "clip.mov"},
      {home.string() + "//sub/../clip.mov", home / "clip.mov"},
      {home.string() + "/./link-to-clip", home / "clip.mov"},
      {(home / "new/folder/").string(), home / "new/folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto resolved = fs_scope::check(scope, c.given);
    ASSERT_TRUE(resolved) << resolved.error();
    // Expected values go through weakly_canonical, so links in the temporary root are resolved
    // too, and "new/folder" need not exist.
    EXPECT_EQ(*resolved, fs::weakly_canonical(c.resolved));
  }
}

TEST_F(FsScope, RefusesWhatResolvesOutside) {
  const std::string refused[] = {
      "/etc/passwd",
      home.string(),
      home.string() + "/..",
      home.string() + "/../outside/secret.txt",
      (home / "escape/secret.txt").string(),
      (home / "hostname").string(),
      (root / "homework/notes.txt").string(),
      "clip.mov",
      "",
      // Read by the system up to the NUL: the home folder's parent.
      home.string() + std::string("/..\0", 4),
      home.string() + std::string("/clip.mov\0", 10),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto resolved = fs_scope::check(scope, path);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().starts_with("forbidden path: ")) << resolved.error();
  }
}

TEST_F(FsScope, DenyWinsOverAllow) {
  // The private key matches an allow pattern too, yet is refused.
  scope.deny = {"$HOME/private/**"};
  write_file(home / "private/key", "k");
  EXPECT_FALSE(fs_scope::check(scope, (home / "private/key").string()));
  EXPECT_TRUE(fs_scope::check(scope, (home / "clip.mov").string()));
}

}  // namespace
