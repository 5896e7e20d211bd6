/*
 * Tests for turning a dropped text/uri-list into local paths, and for the JSON strings sent for
 * each stage of a drag (enter, over, leave, drop).
 */
#include <gtest/gtest.h>

#include "shell/drag_drop.h"

namespace {

TEST(DragDrop, PathsOfAUriList) {
  // Only file: URIs become paths, percent-decoded byte by byte, so %20 gives a space and %C3%A9
  // gives the UTF-8 "é". Comment lines, other schemes and blank lines are skipped, and a last line
  // without CRLF still counts.
  EXPECT_EQ(drag_drop::paths_from_uri_list("file:///home/ana/clip%201.mov\r\n"
                                           "# a comment\r\n"
                                           "https://example.com/x.png\r\n"
                                           "file:///home/ana/%C3%A9t%C3%A9.pdf\r\n"
                                           "\r\n"
                                           "file:///tmp/last.wav"),
            (std::vector<std::string>{"/home/ana/clip 1.mov", "/home/ana/été.pdf", "/tmp/last.wav"}));
  EXPECT_TRUE(drag_drop::paths_from_uri_list("").empty());
}

TEST(DragDrop, EventPayloads) {
  // Coordinates are always written with a decimal point, so 10 becomes 10.0. Paths appear only in
  // enter and drop.
  EXPECT_EQ(drag_drop::enter_payload({"/a b.mov"}, 10, 20.5),
            R"({"type":"enter","paths":["/a b.mov"],"position":{"x":10.0,"y":20.5}})");
  EXPECT_EQ(drag_drop::over_payload(1, 2), R"({"type":"over","position":{"x":1.0,"y":2.0}})");
  EXPECT_EQ(drag_drop::leave_payload(), R"({"type":"leave"})");
  EXPECT_EQ(drag_drop::drop_payload({}, 0, 0), R"({"type":"drop","paths":[],"position":{"x":0.0,"y":0.0}})");
}

}  // namespace
