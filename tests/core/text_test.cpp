#include "core/text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachMaximalIllFormedPrefixOnce) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string R = kReplacement;
  const Case cases[] = {
      {"", ""},
      {"plain ascii\n", "plain ascii\n"},
      {"ñandú … 🎞", "ñandú … 🎞"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xff\xfe", R + R},
      {"\x80", R},                           // lone continuation byte
      {"\xC0\xAF", R + R},                   // overlong lead: each byte alone
      {"\xE2\x80", R},                       // cut short at the end: one
      {"\xE2\x80" "x", R + "x"},             // cut short before ASCII: one
      {"\xF0\x9F\x8E", R},                   // three of four bytes: one
      {"\xED\xA0\x80", R + R + R},           // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"\xE0\x80\x80", R + R + R},           // overlong three-byte form
      {"\xF5", R},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(core::valid_utf8(c.bytes), c.text);
    EXPECT_EQ(core::is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"12.5\n", "12.5"},
      {" \t\r\n\v\f 12.5 \r\n", "12.5"},
      {"\xC2\xA0" "a b\xE3\x80\x80", "a b"},                    // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8\xC2\x85", "x"},              // em space, line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                      // zero-width space is not white space
      {"a\n\nb", "a\n\nb"},
      {"   ", ""},
      {"", ""},
      {"\xff ", "\xff"},                                        // invalid bytes stay as text
      {" \x85", "\x85"},
      {"x\xE2\x80", "x\xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::trim_white_space(c.text), c.trimmed);
  }
}

TEST(AsciiLowercase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(core::ascii_lowercase("FFprobe.EXE"), "ffprobe.exe");
  EXPECT_EQ(core::ascii_lowercase("ÁÉÍ Video-1_Z"), "ÁÉÍ video-1_z");
  EXPECT_EQ(core::ascii_lowercase("\xff@[`{"), "\xff@[`{");
}

TEST(Utf8Prefix, CutsBetweenCharactersOnly) {
  struct Case {
    std::string text;
    size_t max_bytes;
    std::string prefix;
  };
  const Case cases[] = {
      {"toma", 10, "toma"},
      {"toma", 4, "toma"},
      {"toma", 2, "to"},
      {"a\xC3\xA1", 2, "a"},                         // á would be cut in two
      {"a\xC3\xA1", 3, "a\xC3\xA1"},
      {"\xF0\x9F\x8E\x9E\xF0\x9F\x8E\x9E", 7, "\xF0\x9F\x8E\x9E"},  // four-byte 🎞
      {"\xF0\x9F\x8E\x9E", 3, ""},
      {"\xC3\xA1", 0, ""},
      {"ab\xff\xfe", 3, "ab\xff"},                     // bytes that are not UTF-8 cut anywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " to " << c.max_bytes);
    EXPECT_EQ(core::utf8_prefix(c.text, c.max_bytes), c.prefix);
  }
}

}  // namespace
