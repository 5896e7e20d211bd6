/*
 * Tests the argument reader that turns a parsed JSON request into typed records, string lists and
 * single keyed values, checking both the values it fills and the exact text of every error it
 * returns. A record is accepted as an object keyed by camelCase names or as an array in field
 * order; anything else fails with a message naming the record. The message format is pinned down
 * case by case: the offending value as `describe_value` writes it, then what was expected. The
 * keyed readers are expected to add a prefix naming the key and the command in front of the inner
 * message.
 */
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "commands/arg_reader.h"

using nlohmann::json;

namespace {

// Reads `payload` as the named record: "ok" or the reader's message.
std::string read_as(std::string_view record, std::string_view payload) {
  // Reduces any read result to one comparable string: "ok" on success, otherwise the reader's own
  // message, so one table can hold passing and failing cases.
  auto outcome = [](const auto& read) -> std::string { return read ? "ok" : read.error(); };
  json value = json::parse(payload);
  // Each record name maps to a reader for that record type; the map is static, so it is built on
  // the first call only.
  static const std::map<std::string_view, std::function<std::string(const json&)>> readers = {
      {"ExportMp3Args", [&](const json& v) { return outcome(arg_reader::read_record<ExportMp3Args>(v)); }},
      {"TranscodeAudioExportArgs",
       [&](const json& v) { return outcome(arg_reader::read_record<TranscodeAudioExportArgs>(v)); }},
      {"TranscodeVideoExportArgs",
       [&](const json& v) { return outcome(arg_reader::read_record<TranscodeVideoExportArgs>(v)); }},
      {"ApplyLutExportArgs", [&](const json& v) { return outcome(arg_reader::read_record<ApplyLutExportArgs>(v)); }},
      {"TranscodeImageExportArgs",
       [&](const json& v) { return outcome(arg_reader::read_record<TranscodeImageExportArgs>(v)); }},
      {"ExportLookbookPackageArgs",
       [&](const json& v) { return outcome(arg_reader::read_record<ExportLookbookPackageArgs>(v)); }},
      {"ProbeSourceBitrateArgs",
       [&](const json& v) { return outcome(arg_reader::read_record<ProbeSourceBitrateArgs>(v)); }},
      {"ProbeSourceImageArgs", [&](const json& v) { return outcome(arg_reader::read_record<ProbeSourceImageArgs>(v)); }},
      {"ProbePdfPagesArgs", [&](const json& v) { return outcome(arg_reader::read_record<ProbePdfPagesArgs>(v)); }},
  };
  // `at` throws for a name missing from the map, so a misspelt record name in a case ends the test
  // with an exception instead of a wrong comparison.
  return readers.at(record)(value);
}

// An object body without its braces that lacks `ffmpegPath` and `outputPath`; `mp3_fields` below
// adds the first, and one case adds the second to make a complete record.
constexpr std::string_view mp3_without_ffmpeg =
    R"("ffprobePath":"/usr/bin/ffprobe","inputPath":"/in.wav","audioBitrateKbps":192)";

// Every message is compared in full, so any change to wording, quoting or backticks in the reader
// makes this test fail.
TEST(ReadRecord, StrictRulesWithExactMessages) {
  struct Case {
    std::string_view record;
    std::string payload;
    std::string_view outcome;
  };
  // Adds the missing `ffmpegPath`; only `outputPath` is then absent, and the first ExportMp3Args
  // case supplies it.
  const std::string mp3_fields = std::string(mp3_without_ffmpeg) + R"(,"ffmpegPath":"/usr/bin/ffmpeg")";
  // Ends right after `"imageQuality":`, so each case appends its value and the closing brace; for
  // example `image + "256}"` ends in `"imageQuality":256}`.
  const std::string image = R"({"ffmpegPath":"f","inputPath":"i","outputPath":"o","imageFormat":"png",)"
                            R"("resolutionPreset":"original","imageQuality":)";
  // In the key-order cases, `{"ffprobePath":true,"audioBitrateKbps":true}` reports the u32 error
  // because "audioBitrateKbps" sorts first, while `4294967295` (the u32 maximum) passes its check
  // and only the missing `ffmpegPath` is reported. `18446744073709551616` exceeds the 64-bit
  // range, so the parser stores it as a double and the reader calls it a floating point. `1e2` and
  // `9.5e1` also parse as doubles, which is why they read as `100.0` and `95.0`.
  const Case cases[] = {
      // Object form: extra keys are ignored whatever their value; letter case matters.
      {"ProbePdfPagesArgs", R"({"inputPath":"/a.pdf","extra":{"deep":[1,{"x":null}]}})", "ok"},
      {"ProbePdfPagesArgs", R"({"inputPath":""})", "ok"},
      {"ProbePdfPagesArgs", R"({"InputPath":"/a.pdf"})", "missing field `inputPath`"},
      {"ProbePdfPagesArgs", R"({"inputPath":null})", "invalid type: null, expected a string"},
      {"ProbePdfPagesArgs", R"({})", "missing field `inputPath`"},
      // Positional form.
      {"ProbePdfPagesArgs", R"(["/a.pdf"])", "ok"},
      {"ProbePdfPagesArgs", R"([])", "invalid length 0, expected struct ProbePdfPagesArgs with 1 element"},
      {"ProbePdfPagesArgs", R"(["/a.pdf","/b.pdf"])", "invalid length 2, expected fewer elements in array"},
      {"ProbePdfPagesArgs", R"([7,"/b.pdf"])", "invalid type: integer `7`, expected a string"},
      {"ProbeSourceBitrateArgs", R"(["/usr/bin/ffprobe"])",
       "invalid length 1, expected struct ProbeSourceBitrateArgs with 2 elements"},
      {"ExportLookbookPackageArgs", R"(["in.pdf","out.zip",95,false])", "ok"},
      {"ExportLookbookPackageArgs", R"(["in.pdf","out.zip",95,"no"])", "invalid type: string \"no\", expected a boolean"},
      {"ExportLookbookPackageArgs", R"(["in.pdf","out.zip",300])", "invalid value: integer `300`, expected u8"},
      {"ExportLookbookPackageArgs", R"(["in.pdf","out.zip",95])",
       "invalid length 3, expected struct ExportLookbookPackageArgs with 4 elements"},
      // Neither object nor array.
      {"ProbeSourceImageArgs", "5", "invalid type: integer `5`, expected struct ProbeSourceImageArgs"},
      {"ExportMp3Args", "null", "invalid type: null, expected struct ExportMp3Args"},
      {"ExportMp3Args", R"("x")", "invalid type: string \"x\", expected struct ExportMp3Args"},
      {"ExportMp3Args", "true", "invalid type: boolean `true`, expected struct ExportMp3Args"},
      {"ExportMp3Args", "2.5", "invalid type: floating point `2.5`, expected struct ExportMp3Args"},
      // Keys in ascending byte order, missing fields only after every key was read.
      {"ExportMp3Args", "{" + mp3_fields + R"(,"outputPath":"/o.mp3"})", "ok"},
      {"ExportMp3Args", R"({"inputPath":"i","audioBitrateKbps":1})", "missing field `ffmpegPath`"},
      {"ExportMp3Args", R"({"outputPath":7,"inputPath":"i"})", "invalid type: integer `7`, expected a string"},
      {"ExportMp3Args", R"({"ffprobePath":true,"audioBitrateKbps":true})", "invalid type: boolean `true`, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":4294967295})", "missing field `ffmpegPath`"},
      {"ExportMp3Args", R"({"audioBitrateKbps":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":-1})", "invalid value: integer `-1`, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":"192"})", "invalid type: string \"192\", expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":[192]})", "invalid type: sequence, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":{}})", "invalid type: map, expected u32"},
      {"ExportMp3Args", R"({"audioBitrateKbps":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      // u8 range and integer versus number with fraction or exponent.
      {"TranscodeImageExportArgs", image + "0}", "ok"},
      {"TranscodeImageExportArgs", image + "255}", "ok"},
      {"TranscodeImageExportArgs", image + "256}", "invalid value: integer `256`, expected u8"},
      {"TranscodeImageExportArgs", image + "-1}", "invalid value: integer `-1`, expected u8"},
      {"TranscodeImageExportArgs", image + "95.0}", "invalid type: floating point `95.0`, expected u8"},
      {"TranscodeImageExportArgs", image + "9.5e1}", "invalid type: floating point `95.0`, expected u8"},
      {"TranscodeImageExportArgs", image + "-9223372036854775808}",
       "invalid value: integer `-9223372036854775808`, expected u8"},
      {"TranscodeImageExportArgs", image + "null}", "invalid type: null, expected u8"},
      // f64 takes any number.
      {"TranscodeVideoExportArgs", R"({"gyroflowSmoothness":"0.5"})", "invalid type: string \"0.5\", expected f64"},
      {"TranscodeVideoExportArgs", R"({"gyroflowSmoothness":1})", "missing field `ffmpegPath`"},
      {"TranscodeVideoExportArgs", R"({"stabilizeEnabled":0})", "invalid type: integer `0`, expected a boolean"},
      {"ApplyLutExportArgs", R"({"sharpenAmount":1000})", "invalid value: integer `1000`, expected u8"},
      {"TranscodeAudioExportArgs", R"(["a","b","c","d","aac",128,"extra"])",
       "invalid length 7, expected fewer elements in array"},
  };
  // Each case runs in turn; SCOPED_TRACE prints the payload beside any failure, so a wrong message
  // can be traced to its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(read_as(c.record, c.payload), c.outcome);
  }
}

// The object and the array carry the same values, the array in field order, so both must produce
// an identical record.
TEST(ReadRecord, FillsEveryFieldFromEitherForm) {
  const json object = json::parse(R"({
    "ffmpegPath":"/f","ffprobePath":"/p","inputPath":"/in.mov","outputPath":"/out.mp4","bitratePreset":"alta",
    "containerFormat":"mp4","videoCodec":"hevc","resolutionPreset":"web","stabilizeEnabled":true,
    "stabilizeEngine":"vidstab","stabilizeSmoothing":40,"stabilizeShakiness":7,"stabilizeZoom":4,
    "gyroflowSmoothness":1})");
  const json array = json::parse(
      R"(["/f","/p","/in.mov","/out.mp4","alta","mp4","hevc","web",true,"vidstab",40,7,4,1])");
  // Both forms go through the same assertions; a difference between them means the positional
  // order and the key names disagree.
  for (const json& payload : {object, array}) {
    SCOPED_TRACE(payload.dump());
    // `gyroflowSmoothness` is given as the integer 1 and must still come out as the double 1.0,
    // since f64 fields accept any number.
    auto read = arg_reader::read_record<TranscodeVideoExportArgs>(payload);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->ffmpeg_path, "/f");
    EXPECT_EQ(read->ffprobe_path, "/p");
    EXPECT_EQ(read->input_path, "/in.mov");
    EXPECT_EQ(read->output_path, "/out.mp4");
    EXPECT_EQ(read->bitrate_preset, "alta");
    EXPECT_EQ(read->container_format, "mp4");
    EXPECT_EQ(read->video_codec, "hevc");
    EXPECT_EQ(read->resolution_preset, "web");
    EXPECT_TRUE(read->stabilize_enabled);
    EXPECT_EQ(read->stabilize_engine, "vidstab");
    EXPECT_EQ(read->stabilize_smoothing, 40u);
    EXPECT_EQ(read->stabilize_shakiness, 7u);
    EXPECT_EQ(read->stabilize_zoom, 4u);
    EXPECT_EQ(read->gyroflow_smoothness, 1.0);
  }
}

// The array position of each value is the declaration order of the record's fields; for
// ApplyLutExportArgs the sharpen amount is the tenth element and the last one is the f64.
TEST(ReadRecord, PositionalFormFollowsDeclarationOrder) {
  auto lut = arg_reader::read_record<ApplyLutExportArgs>(json::parse(
      R"(["/f","/p","/in.mov","/out.mov","/l.cube","media","mov","h264","uhd_4k",3,"tintora",false,"gyroflow",75,9,8,0.65])"));
  ASSERT_TRUE(lut) << lut.error();
  EXPECT_EQ(lut->ffmpeg_path, "/f");
  EXPECT_EQ(lut->ffprobe_path, "/p");
  EXPECT_EQ(lut->input_path, "/in.mov");
  EXPECT_EQ(lut->output_path, "/out.mov");
  EXPECT_EQ(lut->lut_path, "/l.cube");
  EXPECT_EQ(lut->bitrate_preset, "media");
  EXPECT_EQ(lut->container_format, "mov");
  EXPECT_EQ(lut->video_codec, "h264");
  EXPECT_EQ(lut->resolution_preset, "uhd_4k");
  EXPECT_EQ(lut->sharpen_amount, 3);
  EXPECT_EQ(lut->export_engine, "tintora");
  EXPECT_FALSE(lut->stabilize_enabled);
  EXPECT_EQ(lut->stabilize_engine, "gyroflow");
  EXPECT_EQ(lut->stabilize_smoothing, 75u);
  EXPECT_EQ(lut->stabilize_shakiness, 9u);
  EXPECT_EQ(lut->stabilize_zoom, 8u);
  EXPECT_EQ(lut->gyroflow_smoothness, 0.65);

  // Six elements fill TranscodeAudioExportArgs exactly; the seven-element case earlier is rejected
  // as "expected fewer elements in array".
  auto audio = arg_reader::read_record<TranscodeAudioExportArgs>(json::parse(R"(["/f","/p","/i","/o","flac",320])"));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->output_path, "/o");
  EXPECT_EQ(audio->audio_format, "flac");
  EXPECT_EQ(audio->audio_bitrate_kbps, 320u);

  // The positional order here (format, quality, preset) differs from the key order in the `image`
  // prefix above, so only declaration order decides positions.
  auto image = arg_reader::read_record<TranscodeImageExportArgs>(json::parse(R"(["/f","/i","/o","webp",80,"hd_720"])"));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->image_format, "webp");
  EXPECT_EQ(image->image_quality, 80);
  EXPECT_EQ(image->resolution_preset, "hd_720");

  // This record appears in no other test; the check shows a two-string positional form filling
  // both paths.
  auto gyro = arg_reader::read_record<ProbeGyroflowInputArgs>(json::parse(R"(["/p","/i"])"));
  ASSERT_TRUE(gyro) << gyro.error();
  EXPECT_EQ(gyro->ffprobe_path, "/p");
  EXPECT_EQ(gyro->input_path, "/i");
}

// The first value, 7, would fail as a string, so a passing read shows that only the last of the
// repeated keys reaches the reader.
TEST(ReadRecord, RepeatedKeyInTheRequestTextKeepsItsLastValue) {
  auto read = arg_reader::read_record<ProbePdfPagesArgs>(
      json::parse(R"({"inputPath":7,"inputPath":"/first.pdf","inputPath":"/last.pdf"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->input_path, "/last.pdf");
}

// Leading and trailing spaces, a newline and non-ASCII characters must survive unchanged, and an
// empty `outputPath` is accepted as a value rather than treated as missing.
TEST(ReadRecord, TextsAreKeptAsSentWithoutTrimming) {
  auto read = arg_reader::read_record<ExportLookbookPackageArgs>(
      json::parse(R"({"inputPath":"  /a b/Catálogo….pdf \n","outputPath":"","imageQuality":100,"useOriginalImages":true})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->input_path, "  /a b/Catálogo….pdf \n");
  EXPECT_EQ(read->output_path, "");
  EXPECT_EQ(read->image_quality, 100);
  EXPECT_TRUE(read->use_original_images);
}

TEST(DescribeValue, WritesTheOffendingValueAsMessagesShowIt) {
  struct Case {
    json value;
    std::string_view text;
  };
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(false), "boolean `false`"},
      {json(5), "integer `5`"},
      {json(-1), "integer `-1`"},
      {json(18446744073709551615ULL), "integer `18446744073709551615`"},
      {json(2.5), "floating point `2.5`"},
      {json(95.0), "floating point `95.0`"},
      {json(-0.0), "floating point `-0.0`"},
      {json(1e-7), "floating point `0.0000001`"},
      {json(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {json("a \"q\" \\ b"), R"(string "a \"q\" \\ b")"},
      {json("l\nc\rt\t"), R"(string "l\nc\rt\t")"},
      {json(std::string("\x00\x1b\x7f", 3)), R"(string "\u{0}\u{1b}\u{7f}")"},
      {json("\xC2\x85 next line"), R"(string "\u{85} next line")"},
      {json("ñandú… ✓"), R"(string "ñandú… ✓")"},
      {json("bad\xff"), "string \"bad\xEF\xBF\xBD\""},
      {json::array(), "sequence"},
      {json::object(), "map"},
      {json::binary({1, 2}), "byte array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(arg_reader::describe_value(c.value), c.text);
  }
}

// A string list must be an array whose items are all strings. An empty array passes, and an object
// with numeric-looking keys is still rejected as a map.
TEST(ReadTexts, ReadsAListOfTextsStrictly) {
  struct Case {
    std::string_view payload;
    std::string_view outcome;
  };
  const Case cases[] = {
      {R"(["-i","a b",""])", "ok"},
      {R"([])", "ok"},
      {R"(["-i",1])", "invalid type: integer `1`, expected a string"},
      {R"("-i")", "invalid type: string \"-i\", expected a sequence"},
      {R"(true)", "invalid type: boolean `true`, expected a sequence"},
      {R"({"0":"-i"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto read = arg_reader::read_texts(json::parse(c.payload));
    EXPECT_EQ(read ? "ok" : read.error(), c.outcome);
  }
  // Beyond accepting the list, its items must keep their order, with the inner space and the empty
  // string kept as they are.
  EXPECT_EQ(*arg_reader::read_texts(json::parse(R"(["-i","a b",""])")), (std::vector<std::string>{"-i", "a b", ""}));
}

// Only a missing key or a bad value is wrapped here. Both get the prefix naming the key and the
// command. Array and null payloads count as lacking the key, while a binary payload gets its own
// message naming a bytes payload.
TEST(ReadPayloadKey, WrapsMissingKeysAndBadValues) {
  struct Case {
    json payload;
    std::string_view outcome;
  };
  const Case cases[] = {
      {json::parse(R"({"enabled":true})"), "ok"},
      {json::parse(R"({"enabled":1})"),
       "invalid args `enabled` for command `set_window_always_on_top`: invalid type: integer `1`, expected a boolean"},
      {json::parse(R"({"Enabled":true})"),
       "invalid args `enabled` for command `set_window_always_on_top`: command set_window_always_on_top missing "
       "required key enabled"},
      {json::parse(R"([true])"),
       "invalid args `enabled` for command `set_window_always_on_top`: command set_window_always_on_top missing "
       "required key enabled"},
      {json(nullptr),
       "invalid args `enabled` for command `set_window_always_on_top`: command set_window_always_on_top missing "
       "required key enabled"},
      {json::binary({1}),
       "invalid args `enabled` for command `set_window_always_on_top`: command set_window_always_on_top expected a "
       "value for key enabled but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // The last argument is the per-value reader; here `read_boolean` produces the inner message,
    // such as the one for the integer 1.
    auto read = arg_reader::read_payload_key<bool>(c.payload, "set_window_always_on_top", "enabled",
                                                   &arg_reader::read_boolean);
    EXPECT_EQ(read ? "ok" : read.error(), c.outcome);
  }
}

// The record found under "args" is read as in the tests above, and its message is kept whole after
// the prefix.
TEST(ReadArgsKey, WrapsTheRecordMessageUnderArgs) {
  auto read = arg_reader::read_args_key<ProbeSourceImageArgs>(json::parse(R"({"args":5})"),
                                                               "probe_source_image_dimensions");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "invalid args `args` for command `probe_source_image_dimensions`: invalid type: integer `5`, expected "
            "struct ProbeSourceImageArgs");
  // An empty object has no "args" key, so the error is the missing-key message rather than any
  // message from the record reader.
  auto missing = arg_reader::read_args_key<ExportMp3Args>(json::object(), "export_mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `args` for command `export_mp3`: command export_mp3 missing required key args");
}

}  // namespace
