/*
 * Tests for string path helpers: joining parts, splitting a path into dirname, basename and
 * extension, normalizing, and telling absolute from relative paths.
 */
#include <gtest/gtest.h>

#include "shell/path_ops.h"

namespace {

TEST(PathOps, Join) {
  struct Case {
    std::vector<std::string> parts;
    std::string joined;
  };
  // Empty parts are skipped, an absolute part discards everything before it, a trailing slash is
  // not doubled, and no parts give an empty string.
  const Case cases[] = {
      {{"/v", "clip - QRX.mp4"}, "/v/clip - QRX.mp4"},
      {{"/v/", "clip.mp4"}, "/v/clip.mp4"},
      {{"/v", "", "a"}, "/v/a"},
      {{"a", "/abs", "b"}, "/abs/b"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_ops::join(c.parts), c.joined);
}

TEST(PathOps, SplitsAndNormalizes) {
  struct Case {
    std::string_view path;
    std::string_view dirname, basename, extname, normalized;
  };
  // An empty expectation means the operation fails for that path.
  const Case cases[] = {
      {"/v/clip.mp4", "/v", "clip.mp4", "mp4", "/v/clip.mp4"},
      {"/v/sub/", "/v", "sub", "", "/v/sub"},
      {"/clip", "/", "clip", "", "/clip"},
      {"/", "", "", "", "/"},
      {"clip.tar.gz", "", "clip.tar.gz", "gz", "clip.tar.gz"},
      {"/v/.hidden", "/v", ".hidden", "", "/v/.hidden"},
      {"/a/./b/../c//d", "/a/b/../c", "d", "", "/a/c/d"},
      {"../x/..", "../x", "", "", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto dirname = path_ops::dirname(c.path);
    // For these two paths an empty table entry is ambiguous: dirname fails on "/" but returns an
    // empty string for a bare name.
    if (c.path == "/" || c.path == "clip.tar.gz")
      EXPECT_EQ(dirname.value_or("<failed>"), c.path == "/" ? "<failed>" : "");
    else
      EXPECT_EQ(dirname.value_or("<failed>"), c.dirname);
    EXPECT_EQ(path_ops::basename(c.path).value_or(""), c.basename);
    // Only the last suffix counts ("gz"), and a leading dot, as in ".hidden", does not start an
    // extension.
    EXPECT_EQ(path_ops::extname(c.path).value_or(""), c.extname);
    // ".." steps back over a preceding name ("x/.." vanishes), while a leading ".." on a relative
    // path is kept.
    EXPECT_EQ(path_ops::normalize(c.path), c.normalized);
  }
  EXPECT_EQ(path_ops::basename("/v/clip.mp4", ".mp4").value_or(""), "clip");
  // A suffix equal to the whole name is not removed.
  EXPECT_EQ(path_ops::basename("/v/.mp4", ".mp4").value_or(""), ".mp4");
  EXPECT_TRUE(path_ops::is_absolute("/v"));
  EXPECT_FALSE(path_ops::is_absolute("v/"));
}

}  // namespace
