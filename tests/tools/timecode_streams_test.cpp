/*
 * Tests timecode stream detection. read_probe_streams parses the JSON that ffprobe prints for
 * -show_streams into stream records and is strict about that text. is_timecode_stream judges each
 * record. input_timecode_stream_indices runs ffprobe on a file and returns the sorted indices of
 * the timecode streams, or an empty list on any failure.
 */
#include "tools/timecode_streams.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using timecode_streams::input_timecode_stream_indices;
using timecode_streams::is_timecode_stream;
using timecode_streams::read_probe_streams;
using Indices = std::vector<uint64_t>;
namespace fixture = testing_support::fixture;

// The indices the detection keeps from one ffprobe JSON text.
Indices timecode_indices(std::string_view json) {
  Indices indices;
  auto streams = read_probe_streams(json);
  if (!streams) return indices;
  // A stream counts only when it has an index. An unreadable text gives an empty list rather than
  // an error, as the real run does.
  for (const auto& stream : *streams)
    if (is_timecode_stream(stream) && stream.index) indices.push_back(*stream.index);
  return indices;
}

// The fixture's timecode track is stream 2. A clip without one, a damaged file and an ffprobe that
// cannot start all give an empty list rather than an error.
TEST(TimecodeStreams, FindsTheTimecodeTrackOfARealMov) {
  EXPECT_EQ(input_timecode_stream_indices("ffprobe", testing_support::media_fixture(fixture::kTimecodeMov).string()),
            Indices{2});
  EXPECT_EQ(input_timecode_stream_indices("ffprobe", testing_support::media_fixture(fixture::kClip).string()),
            Indices{});
  EXPECT_EQ(input_timecode_stream_indices("ffprobe", testing_support::media_fixture(fixture::kDamaged).string()),
            Indices{});
  EXPECT_EQ(input_timecode_stream_indices("/nowhere/ffprobe",
                                          testing_support::media_fixture(fixture::kTimecodeMov).string()),
            Indices{});
}

TEST(TimecodeStreams, JudgesEachStreamByTypeTagAndName) {
  struct Case {
    std::string name;
    std::string streams;  // the inside of the "streams" list
    Indices indices;
  };
  // A stream counts when its type is data or absent or null, and either its tag is tmcd in any
  // case or its name contains timecode or is tmcd. A video or audio type in any case excludes it.
  // The tag must match whole, so tmcd2 fails. Keys the reader does not use are skipped whatever
  // they hold, even when repeated.
  const Case cases[] = {
      {"video, audio, tmcd data",
       R"({"index":0,"codec_type":"video","codec_tag_string":"avc1"},{"index":1,"codec_type":"audio"},)"
       R"({"index":2,"codec_type":"data","codec_tag_string":"tmcd"})",
       {2}},
      {"plain data stream", R"({"index":3,"codec_type":"data","codec_name":"bin_data","codec_tag_string":"gpmd"})", {}},
      {"name Timecode, type data", R"({"index":4,"codec_type":"data","codec_name":"Timecode"})", {4}},
      {"name TIMECODE, no type", R"({"index":5,"codec_name":"apple_TIMECODE_x"})", {5}},
      {"name tmcd, null type", R"({"index":6,"codec_type":null,"codec_name":"TMCD"})", {6}},
      {"tag TmCd", R"({"index":7,"codec_type":"data","codec_tag_string":"TmCd"})", {7}},
      {"type Video with tmcd", R"({"index":8,"codec_type":"Video","codec_tag_string":"tmcd"})", {}},
      {"type AUDIO named timecode", R"({"index":9,"codec_type":"AUDIO","codec_name":"timecode"})", {}},
      {"no index", R"({"codec_type":"data","codec_tag_string":"tmcd"})", {}},
      {"null index", R"({"index":null,"codec_type":"data","codec_tag_string":"tmcd"})", {}},
      {"tag tmcd2", R"({"index":1,"codec_type":"data","codec_tag_string":"tmcd2"})", {}},
      {"other keys skipped whatever they hold",
       R"({"index":2,"tags":{"index":"x","codec_name":5,"list":[1,{"a":[]}]},"disposition":{"default":1},)"
       R"("codec_tag_string":"tmcd","r_frame_rate":"25/1","extra":null,"big":123456789012345678901234567890,"small":1.5e-3,"neg":-4,"flag":true})",
       {2}},
      {"an unread key repeated", R"({"index":2,"tags":{},"tags":{},"codec_tag_string":"tmcd"})", {2}},
      {"empty stream object", R"({})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = R"({"streams":[)" + c.streams + "]}";
    auto streams = read_probe_streams(json);
    ASSERT_TRUE(streams) << json;
    auto found = timecode_indices(json);
    // Sorted here because timecode_indices keeps stream order and the expected lists are sorted.
    std::ranges::sort(found);
    EXPECT_EQ(found, c.indices);
  }
}

TEST(TimecodeStreams, AnythingUnreadableGivesNoStreamsAtAll) {
  const std::string tmcd = R"({"index":2,"codec_type":"data","codec_tag_string":"tmcd"})";
  struct Case {
    std::string name;
    std::string json;
  };
  // The parse is all or nothing. Trailing text, a second value, one bad index, a used key holding
  // the wrong type, a repeated used key, a null entry, or a missing or non-list streams value
  // rejects the whole text, even beside a valid tmcd stream. An index must be a plain non-negative
  // integer that fits in 64 bits, so -0, 2.0 and 2e0 are refused.
  const Case cases[] = {
      {"text after the object", R"({"streams":[)" + tmcd + "]} trailing"},
      {"a second value", R"({"streams":[)" + tmcd + "]}{}"},
      {"negative index", R"({"streams":[{"index":-1,"codec_tag_string":"tmcd"},)" + tmcd + "]}"},
      {"minus zero index", R"({"streams":[{"index":-0,"codec_tag_string":"tmcd"},)" + tmcd + "]}"},
      {"fractional index", R"({"streams":[{"index":2.0,"codec_tag_string":"tmcd"}]})"},
      {"exponent index", R"({"streams":[{"index":2e0,"codec_tag_string":"tmcd"}]})"},
      {"index beyond 64 bits", R"({"streams":[{"index":18446744073709551616,"codec_tag_string":"tmcd"}]})"},
      {"index as text", R"({"streams":[{"index":"2","codec_tag_string":"tmcd"}]})"},
      {"number for a text", R"({"streams":[{"index":2,"codec_name":7}]})"},
      {"object for a text", R"({"streams":[{"index":2,"codec_type":{}}]})"},
      {"boolean for a text", R"({"streams":[{"index":2,"codec_tag_string":true}]})"},
      {"repeated codec_name", R"({"streams":[{"index":2,"codec_name":"timecode","codec_name":"h264"}]})"},
      {"repeated index", R"({"streams":[{"index":2,"index":3,"codec_tag_string":"tmcd"}]})"},
      {"repeated streams", R"({"streams":[)" + tmcd + R"(],"streams":[]})"},
      {"streams not a list", R"({"streams":{"index":2}})"},
      {"null stream entry", R"({"streams":[null,)" + tmcd + "]}"},
      {"list at the top", "[" + tmcd + "]"},
      {"not JSON", "Invalid data found when processing input"},
      {"empty", ""},
      {"cut short", R"({"streams":[)" + tmcd},
      {"missing streams", R"({"format":{}})"},
      {"null streams", R"({"streams":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_probe_streams(c.json));
  }
  EXPECT_TRUE(read_probe_streams("\n\t {\"streams\":[" + tmcd + "]} \r\n"));  // white space around is fine
  EXPECT_TRUE(read_probe_streams(R"({"streams":[]})"));
  // Bytes that are not UTF-8 in a tag do not spoil the list.
  EXPECT_EQ(timecode_indices("{\"streams\":[{\"index\":2,\"codec_tag_string\":\"tmcd\",\"tags\":{\"title\":\"caf\xe9\"}}]}"),
            Indices{2});
}

TEST(TimecodeStreams, SortsIndicesAndKeepsEqualOnes) {
  testing_support::TempDir dir;
  // Two streams share index 3, and the duplicates are kept and sorted, giving 2, 3, 3. The video
  // stream is not counted.
  const std::string json =
      R"({"streams":[{"index":3,"codec_tag_string":"tmcd"},{"index":2,"codec_name":"timecode"},)"
      R"({"index":3,"codec_name":"tmcd"},{"index":0,"codec_type":"video"}]})";
  testing_support::write_file(dir / "streams.json", json);
  // A fake ffprobe that prints a warning and the list, exits 0, and logs its arguments.
  auto ffprobe = testing_support::write_script(
      dir / "bin" / "ffprobe",
      "#!/bin/sh\necho \"$*\" > '" + (dir / "args").string() + "'\necho 'warning: odd file' >&2\ncat '" +
          (dir / "streams.json").string() + "'\n");
  // The fake ffprobe's warning on stderr does not stop the list from being read.
  EXPECT_EQ(input_timecode_stream_indices(ffprobe.string(), "/media/in.mov"), (Indices{2, 3, 3}));
  // The input path follows -v error -show_streams -of json as its own argument.
  EXPECT_EQ(testing_support::read_file(dir / "args"), "-v error -show_streams -of json /media/in.mov\n");

  // A nonzero exit discards the list even though the printed JSON is valid.
  auto failing = testing_support::write_script(
      dir / "failing" / "ffprobe", "#!/bin/sh\ncat '" + (dir / "streams.json").string() + "'\nexit 1\n");
  EXPECT_EQ(input_timecode_stream_indices(failing.string(), "/media/in.mov"), Indices{});
}

}  // namespace
