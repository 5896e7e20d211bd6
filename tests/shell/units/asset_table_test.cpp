/*
 * Checks the page's files as the shell serves them, through four separate checks. The asset table
 * must hold every file under the page folder byte for byte, sorted by path, and a lookup that
 * names no file must fall back to the index page. Request URLs must be decoded to plain paths, and
 * media types must follow the extension. The packing tool must give the same output for the same
 * input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "shell/assets.h"
#include "shell/mime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each regular file is looked up by its path relative to the page folder, with a leading slash and
// forward separators; assets/x.js becomes "/assets/x.js". The count must then equal the table's
// size, so the table has exactly as many entries as there are files.
TEST(AssetTable, EveryPageFileComesBackByteForByte) {
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(SOLVANE_PAGE_DIR)) {
    if (!item.is_regular_file()) continue;
    const auto path = "/" + item.path().lexically_relative(SOLVANE_PAGE_DIR).generic_string();
    SCOPED_TRACE(path);
    auto asset = assets::load(path);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->bytes, read_file(item.path()));
    ++files;
  }
  EXPECT_EQ(files, assets::table().size());
  EXPECT_TRUE(std::ranges::is_sorted(assets::table(), {}, &assets::Entry::path));
}

TEST(AssetTable, LogoWhenThePageHasOne) {
  const auto logo = fs::path(SOLVANE_PAGE_DIR) / "logo-solvane.png";
  // Skipped rather than failed when the page folder has no logo file.
  if (!fs::exists(logo)) GTEST_SKIP() << "the placeholder page has no logo";
  auto asset = assets::load("/logo-solvane.png");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, read_file(logo));
  EXPECT_EQ(asset->mime_type, "image/png");
}

TEST(AssetTable, FallbacksEndAtTheIndexPage) {
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // Each request that names no file resolves to the index entry, never to null. That covers "/",
  // an extensionless "/index" and unknown paths with or without a trailing slash.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/no/such/page", "/index.html"},
      {"/no/such/page/", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto* entry = assets::find(c.request);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, c.served);
  }
}

TEST(AssetTable, RequestPathsAreDecoded) {
  struct Case {
    std::string_view url_path;
    std::string_view request;
  };
  // Query and fragment are dropped, and %XX escapes decode as bytes, so the UTF-8 pairs give é. A
  // percent sign without two hex digits after it stays as written, and an empty path becomes "/".
  const Case cases[] = {
      {"", "/"},
      {"/index.html?v=2#top", "/index.html"},
      {"/a%20b.png", "/a b.png"},
      {"/100%", "/100%"},
      {"/bad%zzescape", "/bad%zzescape"},
      {"/%C3%A9t%C3%A9.css", "/été.css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    EXPECT_EQ(assets::request_path(c.url_path), c.request);
  }
}

TEST(AssetTable, MediaTypesByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // The extension is matched regardless of case, so ".CSS" gives text/css. A dot in a folder name
  // does not count: "/dir.v2/file" has no extension and gets the generic type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BXmLUtfu.js", "text/javascript"},
      {"/assets/index.CSS", "text/css"},
      {"/logo-solvane.png", "image/png"},
      {"/vite.svg", "image/svg+xml"},
      {"/assets/default_bg.mp4", "video/mp4"},
      {"/font.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime::type_of(c.path), c.type);
  }
}

// Runs the packing tool on the page and output folders, each quoted for the shell, and fails the
// test on a non-zero status. The two outputs are returned joined, so one comparison covers both.
std::string pack(const fs::path& page, const fs::path& out) {
  const auto command = std::string(SOLVANE_ASSET_PACK) + " '" + page.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out / "assets.bin") + read_file(out / "asset_table.cpp");
}

// Two packs of the same three files into different folders must match byte for byte. The quote and
// backslash in the name must appear in the table as the octal escapes \042 and \134. The empty
// file still counts toward the 3 entries.
TEST(AssetPack, SameInputSameOutputWithEscapedNames) {
  TempDir page;
  write_file(page / "index.html", "<!doctype html><title>x</title>");
  write_file(page / "assets/quote\"and\\slash.js", "console.log('x');\n");
  write_file(page / "assets/empty.txt", "");
  TempDir first, second;
  const auto packed = pack(page.path(), first.path());
  EXPECT_EQ(packed, pack(page.path(), second.path()));
  const auto table = read_file(first / "asset_table.cpp");
  EXPECT_NE(table.find(R"("/assets/quote\042and\134slash.js")"), std::string::npos) << table;
  EXPECT_NE(table.find("std::array<Entry, 3>"), std::string::npos);
}

}  // namespace
