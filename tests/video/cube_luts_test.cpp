/*
 * Tests the listing of LUT files in a folder. Regular files and links to files are kept when their
 * extension is ".cube" in any case. Folders, broken links, other extensions and the bare name
 * ".cube" are dropped. Paths are sorted by their lowercase form, compared byte by byte, and names
 * that are equal without case are checked against the order in which the folder is read. A path
 * that is not a folder gives an empty list, not an error, and the command body answers that same
 * list as a JSON array.
 */
#include "video/cube_luts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cube_luts::list_cube_luts;
using testing_support::TempDir;
using testing_support::write_file;

// Returns those of the names present in the folder, in directory_iterator's order. Names that are
// not in the folder are skipped.
std::vector<std::string> listing_order(const fs::path& folder, std::initializer_list<std::string_view> names) {
  std::vector<std::string> order;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::ranges::find(names, name) != names.end()) order.push_back(name);
  }
  return order;
}

TEST(CubeLuts, KeepsCubeFilesAndSortsThemWithoutLetterCase) {
  TempDir temp;
  fs::path folder = temp / "LUTs";
  for (std::string_view name : {"b.cube", "A.CUBE", "a.cube", ".cube", "notes.txt", "cube", "x.cube.bak"})
    write_file(folder / name, "LUT_3D_SIZE 2\n");
  fs::create_directories(folder / "folder.cube");
  fs::create_symlink(folder / "b.cube", folder / "linked.Cube");
  // The link's target never exists, so the link must not be listed.
  fs::create_symlink(folder / "missing.cube", folder / "broken.cube");

  auto listed = list_cube_luts(folder.string());
  ASSERT_TRUE(listed) << listed.error();
  // "A.CUBE" and "a.cube" are equal without case: they keep the folder listing's order.
  std::vector<std::string> expected;
  for (const std::string& name : listing_order(folder, {"A.CUBE", "a.cube"})) expected.push_back((folder / name).string());
  expected.push_back((folder / "b.cube").string());
  expected.push_back((folder / "linked.Cube").string());
  EXPECT_EQ(*listed, expected);
}

TEST(CubeLuts, ComparesUnicodeLowerCaseFormsByteByByte) {
  TempDir temp;
  for (std::string_view name : {"Ángel.cube", "apple.cube", "Zeta.cube", "zeta 2.cube", "ÉCLAIR.cube", "\xFF.cube"})
    write_file(temp / name, "");
  // With a trailing slash, each path is joined without a doubled separator, as the expected prefix
  // shows.
  auto listed = list_cube_luts(temp.path().string() + "/");
  ASSERT_TRUE(listed) << listed.error();
  std::string prefix = temp.path().string() + "/";
  // " " sorts before "."; "á" (C3 A1) and "é" (C3 A9) after ASCII letters, U+FFFD (EF BF BD) last.
  EXPECT_EQ(*listed, (std::vector<std::string>{prefix + "apple.cube", prefix + "zeta 2.cube", prefix + "Zeta.cube",
                                               prefix + "Ángel.cube", prefix + "ÉCLAIR.cube",
                                               prefix + "\xEF\xBF\xBD.cube"}));
}

TEST(CubeLuts, WhatIsNotAFolderGivesAnEmptyList) {
  TempDir temp;
  write_file(temp / "file.cube", "");
  // The empty string also counts as not a folder and gives an empty list.
  for (const std::string& path : {(temp / "missing").string(), (temp / "file.cube").string(), std::string()}) {
    SCOPED_TRACE(path);
    auto listed = list_cube_luts(path);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
  }
  EXPECT_EQ(core::json_compact(*command_bodies::list_cube_luts((temp / "missing").string())), "[]");
}

TEST(CubeLuts, TheCommandAnswersTheSortedPaths) {
  TempDir temp;
  write_file(temp / "B.cube", "");
  write_file(temp / "a.cube", "");
  auto answer = command_bodies::list_cube_luts(temp.path().string());
  ASSERT_TRUE(answer);
  // By raw bytes 'B' (0x42) sorts before 'a' (0x61); lowercased, "a.cube" comes first.
  EXPECT_EQ(core::json_compact(*answer),
            "[\"" + (temp / "a.cube").string() + "\",\"" + (temp / "B.cube").string() + "\"]");
}

}  // namespace
