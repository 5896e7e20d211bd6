/*
 * Tests the LUT export one stage at a time. plan_lut_export reads the source with ffprobe and,
 * with the request, decides audio, timecode, web form, Gyroflow, the progress label and the filter
 * chain. lut_export_args turns a request, a source and a plan into ffmpeg's argument list.
 * apply_lut_export runs every check and returns a job that, when called, encodes and answers the
 * output path. The fixture creates its folder before replacing the system temporary folder, so any
 * file an export leaves behind shows in system_temp_. Encodes use real ffmpeg with a LUT that
 * paints every pixel red; scripts written by the tests play Gyroflow and the compressor program.
 */
#include "video/lut_export.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "support/working_folder.h"
#include "tools/process.h"
#include "video/transcode_presets.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lut_export::LutExportPlan;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;
using video_export::ArgList;
using ::testing::HasSubstr;

// The label of the plain encode stage; the VidStab test watches for it to know the encode has
// begun.
constexpr std::string_view kPlainLabel = "Aplicando LUT y exportando…";
// The MOV muxer arguments: write_colr writes the colour atom and write_tmcd writes a timecode
// track.
constexpr std::string_view kMovMuxer[] = {"-f", "mov", "-movflags", "+write_colr", "-write_tmcd", "1"};

// Every colour of the picture becomes one red: whether the LUT was applied shows in any pixel.
std::string red_lut() {
  // Size 2 needs 8 rows, one for each corner of the cube.
  std::string cube = "TITLE \"red\"\nLUT_3D_SIZE 2\n";
  // Every corner maps to the same colour, so any input becomes about (230, 26, 26) in 8 bits,
  // which the red checks accept.
  for (int i = 0; i < 8; ++i) cube += "0.9 0.1 0.1\n";
  return cube;
}

// Joins the parts in the order given, so the expected argument lists read in the command's order.
ArgList concat(std::initializer_list<ArgList> parts) {
  ArgList all;
  for (const ArgList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A request that passes every check; stabilize_enabled is left at its default. Tests change one
// field from here.
ApplyLutExportArgs request_for(const std::string& input, const std::string& output, const std::string& lut) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input,
          .output_path = output,
          .lut_path = lut,
          .bitrate_preset = "minima",
          .container_format = "mov",
          .video_codec = "hevc",
          .resolution_preset = "original",
          .sharpen_amount = 0,
          .export_engine = "ffmpeg",
          .stabilize_smoothing = 40,
          .stabilize_shakiness = 7,
          .stabilize_zoom = 4,
          .gyroflow_smoothness = 0.5};
}

// The average colour of the first frame, as 8-bit RGB.
std::array<int, 3> first_frame_rgb(const fs::path& movie) {
  // Scaling to one pixel averages the first frame; rgb24 rawvideo then gives exactly three bytes.
  auto outcome = process::run_captured({"ffmpeg",
                                        {"-v", "error", "-i", movie.string(), "-frames:v", "1", "-vf", "scale=1:1",
                                         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}});
  // Any failure returns -1 for every channel, which fails every colour check.
  if (!outcome || outcome->code != 0 || outcome->out.size() != 3) return {-1, -1, -1};
  // Goes through unsigned char so that bytes above 127 do not come out negative where char is
  // signed.
  auto byte = [&](int i) { return static_cast<int>(static_cast<unsigned char>(outcome->out[i])); };
  return {byte(0), byte(1), byte(2)};
}

// Runs the command's checks and then its job, as the command layer does.
Result<nlohmann::ordered_json> run_command(const AppHandle& app, const ApplyLutExportArgs& request,
                                           const lut_export::LutExportSetup& setup = {}) {
  // A failed check returns its error here without running anything; otherwise the job is called
  // once, as the command layer would.
  auto job = lut_export::apply_lut_export(app, request, setup);
  if (!job) return fail(job.error());
  return (*job)();
}

// Members are constructed in declaration order: temp_ and the source paths are set up before
// system_temp_ replaces the system temporary folder.
class LutExport : public testing::Test {
 protected:
  // Made before the system's temporary folder is replaced, so that only what the export leaves
  // behind shows up there.
  TempDir temp_;
  std::string timecode_source_ = testing_support::media_fixture(testing_support::fixture::kTimecodeMov).string();
  std::string shaky_source_ = video_testing::shaky_clip().string();
  video_testing::ScopedTempFolder system_temp_;
  // A name with accents, an apostrophe, a colon and spaces exercises the filter-path escaping and,
  // in the droplet test, the URL encoding.
  fs::path lut_ = write_file(temp_ / "LUTs" / "Cámara d'Ana: día 1.cube", red_lut());
  // Records progress events and supplies the AppHandle that receives them.
  testing_support::ProgressRecorder log_;
};

// The plan's parts, each a test of its own: every plan runs ffprobe and ffmpeg several times,
// which a busy machine makes slow.
TEST_F(LutExport, PlansFromTheSourceAndTheRequest) {
  ApplyLutExportArgs request = request_for(timecode_source_, (temp_ / "out.mov").string(), lut_.string());
  // Out of range on purpose: the expected chain below is built with 100, so 255 is planned as 100
  // and shows as cas=0.080.
  request.sharpen_amount = 255;
  // Probes the real fixture: 01:00:00:00 is its timecode, and smpte170m is the matrix its untagged
  // 320×180 size gives.
  LutExportPlan plan = lut_export::plan_lut_export(request);
  EXPECT_TRUE(plan.audio);
  EXPECT_EQ(plan.timecode, "01:00:00:00");
  EXPECT_FALSE(plan.web);
  EXPECT_FALSE(plan.main42210);  // no VideoToolbox here
  EXPECT_EQ(plan.label, kPlainLabel);
  EXPECT_EQ(plan.filter_chain,
            video_export::lut_export_video_filter(transcode_presets::escape_ffmpeg_filter_path(lut_.string()), false,
                                                  100, "original", false, std::nullopt, "smpte170m"));
  EXPECT_THAT(plan.filter_chain, HasSubstr("cas=0.080"));
}

// The source's matrix tag decides how its pictures become the LUT's RGB; without one, the size
// does, as players read it: this 320×180 source as BT.601.
TEST_F(LutExport, PlansTheSourcesMatrix) {
  // The chain converts with the source's matrix, then to 16-bit planar RGB, before lut3d sees a
  // pixel.
  EXPECT_THAT(
      lut_export::plan_lut_export(request_for(timecode_source_, (temp_ / "out.mov").string(), lut_.string()))
          .filter_chain,
      ::testing::StartsWith("scale=in_color_matrix=smpte170m,format=gbrp16le,lut3d="));
  ApplyLutExportArgs tagged =
      request_for(testing_support::media_fixture(testing_support::fixture::kColorTagged).string(),
                  (temp_ / "tagged.mov").string(), lut_.string());
  EXPECT_THAT(lut_export::plan_lut_export(tagged).filter_chain,
              ::testing::StartsWith("scale=in_color_matrix=bt709,format=gbrp16le,lut3d="));
}

// The crop of an odd size comes from the source; other sources have no timecode.
TEST_F(LutExport, PlansTheCropOfAnOddSize) {
  // The 319×179 fixture has no timecode, so this plan also checks the absent case.
  ApplyLutExportArgs odd = request_for(testing_support::media_fixture(testing_support::fixture::kOddSizeMov).string(),
                                       (temp_ / "odd.mov").string(), lut_.string());
  LutExportPlan odd_plan = lut_export::plan_lut_export(odd);
  EXPECT_EQ(odd_plan.timecode, std::nullopt);
  EXPECT_EQ(odd_plan.filter_chain,
            video_export::lut_export_video_filter(transcode_presets::escape_ffmpeg_filter_path(lut_.string()), false,
                                                  0, "original", false, media_probe::MediaDimensions{319, 179},
                                                  "smpte170m"));
  // The crop evens the width and keeps the input height.
  EXPECT_THAT(odd_plan.filter_chain, HasSubstr(",crop=trunc(iw/2)*2:ih:0:0,"));
}

// One request's resolution, stabilizer and engine, with the web flag, Gyroflow flag and label the
// plan must reach.
struct PlanCase {
  std::string_view resolution;
  bool stabilize;
  std::string_view engine;
  bool web;
  bool gyroflow;
  std::string_view label;
};

void PrintTo(const PlanCase& c, std::ostream* out) {
  *out << c.resolution << (c.stabilize ? " stabilized with " : " not stabilized, ") << c.engine;
}

class LutExportPlanOfTheRequest : public LutExport, public testing::WithParamInterface<PlanCase> {};

// Only resolution and stabilization change from the base request; sharpen stays out of range as in
// the first test.
TEST_P(LutExportPlanOfTheRequest, DecidesTheWebFormGyroflowAndTheLabel) {
  const PlanCase& c = GetParam();
  ApplyLutExportArgs request = request_for(timecode_source_, (temp_ / "out.mov").string(), lut_.string());
  request.sharpen_amount = 255;
  request.resolution_preset = c.resolution;
  request.stabilize_enabled = c.stabilize;
  request.stabilize_engine = c.engine;
  LutExportPlan decided = lut_export::plan_lut_export(request);
  EXPECT_EQ(decided.web, c.web);
  EXPECT_EQ(decided.gyroflow, c.gyroflow);
  EXPECT_EQ(decided.label, c.label);
}

// The first case gives the web form and its own label. The second shows that "Web" with a Gyroflow
// pass does not give the web form. The third shows that "Gyroflow" with a capital does not choose
// Gyroflow, so the engine text is compared exactly.
INSTANTIATE_TEST_SUITE_P(Requests, LutExportPlanOfTheRequest,
                         testing::Values(PlanCase{"web", false, "gyroflow", true, false,
                                                  "Aplicando LUT y exportando (Web 1080p30)…"},
                                         PlanCase{"Web", true, "gyroflow", false, true, kPlainLabel},
                                         PlanCase{"hd_720", true, "Gyroflow", false, false, kPlainLabel},
                                         PlanCase{"original", true, "vidstab", false, false, kPlainLabel}),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           // Builds each test name from the resolution, stabilized or plain, and
                           // the engine.
                           return fmt::format("{}_{}_{}", info.param.resolution,
                                              info.param.stabilize ? "stabilized" : "plain", info.param.engine);
                         });

TEST_F(LutExport, ArgumentsComeInTheCommandsOrder) {
  ApplyLutExportArgs request = request_for(timecode_source_, "/out/x.mov", lut_.string());
  // A hand-made plan: lut_export_args does not probe for the plan, only for a bitrate where the
  // preset needs one.
  LutExportPlan plan{.audio = true, .timecode = "01:00:00;00"};
  // No timecode track is mapped or copied: the muxer writes one from the source's timecode.
  ArgList head = concat({transcode_presets::ffmpeg_base_args(timecode_source_),
                         {"-filter_threads", "0", "-map", "0:v:0", "-map", "0:a:0"}});
  ArgList mov(std::begin(kMovMuxer), std::end(kMovMuxer));
  ArgList timecode = {"-timecode", "01:00:00;00"};

  // An upper-case codec is passed as given to the encode and tag builders.
  request.video_codec = "H264";
  request.bitrate_preset = "archivo";
  // The archivo preset comes out as 50,000 kbps with no probe. For MOV, PCM audio goes before the
  // muxer, then -f_strict, then the timecode last.
  auto software = lut_export::lut_export_args(request, timecode_source_, plan);
  ASSERT_TRUE(software) << software.error();
  EXPECT_EQ(*software, concat({head, video_export::lut_export_software_encode_args("H264", "archivo", 50'000),
                               video_export::lut_export_color_output_tags("H264"),
                               {"-c:a", "pcm_s16be", "-ar", "48000"}, mov, {"-f_strict", "unofficial"}, timecode}));

  // Web form: its own encode arguments, tags for h264 whatever the request's codec, AAC audio and
  // an MP4 muxer with faststart; an upper-case "MP4" is accepted.
  plan.web = true;
  request.container_format = "MP4";
  auto web = lut_export::lut_export_args(request, timecode_source_, plan);
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(*web, concat({head, video_export::web_video_encode_args_for(false),
                          video_export::lut_export_color_output_tags("h264"), {"-c:a", "aac", "-b:a", "128k", "-ar", "48000"},
                          {"-f", "mp4", "-movflags", "+faststart+write_colr", "-write_tmcd", "1"}, timecode}));

  // A source without timecode adds nothing for it.
  plan.timecode.reset();
  auto without = lut_export::lut_export_args(request, timecode_source_, plan);
  ASSERT_TRUE(without) << without.error();
  // Without a timecode the list is the web list minus its last two entries, the -timecode pair.
  EXPECT_EQ(*without, ArgList(web->begin(), web->end() - 2));

  // "original" asks the input for its rate; a file without one stops the command.
  plan.web = false;
  request.bitrate_preset = "original";
  std::string damaged = testing_support::media_fixture(testing_support::fixture::kDamaged).string();
  // The error passed through is the bitrate resolver's own for the same ffprobe, file and preset.
  auto unreadable = lut_export::lut_export_args(request, damaged, plan);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(),
            transcode_presets::resolve_export_bitrate_kbps("/usr/bin/ffprobe", damaged, "original").error());
  // The web encode has its own rate: nothing asks the input.
  plan.web = true;
  EXPECT_TRUE(lut_export::lut_export_args(request, damaged, plan));
}

TEST_F(LutExport, ChecksComeFirstAndInOrder) {
  lut_export::LutExportSetup setup;
  // The compressor path lies inside the test's folder, so only a script a case writes there makes
  // it present.
  setup.compressor.compressor_programs = {temp_ / "Applications/Compressor.app/Contents/MacOS/Compressor"};
  setup.compressor.installed_droplets = {};
  fs::path resources = temp_ / "Resources";
  AppHandle app;
  // The preset file is looked up under this resource folder.
  app.resource_dir = resources;
  testing_support::WorkingFolder working_folder(temp_ / "work");

  std::string out = (temp_ / "out.mov").string();
  // The explicit length keeps the NUL byte inside the string; a constructor from a C string would
  // stop at it.
  const std::string kNulTail("\0.old", 5);
  struct Case {
    std::string_view name;
    std::function<void(ApplyLutExportArgs&)> change;
    bool compressor;
    bool preset;
    std::string error;
  };
  // The rows follow the order of the checks. Each row breaks one thing, except "lut before the
  // engine", which breaks two and expects the LUT error. The last two rows give one of program and
  // preset but not the other.
  const Case cases[] = {
      {"ffmpeg allow-list", [](ApplyLutExportArgs& r) { r.ffmpeg_path = "/usr/bin/ffplay"; }, false, false,
       "program not allowed: ffplay"},
      {"ffprobe allow-list", [](ApplyLutExportArgs& r) { r.ffprobe_path = "/usr/bin/ffmpeg"; }, false, false,
       "program not allowed: ffmpeg"},
      {"input", [](ApplyLutExportArgs& r) { r.input_path = "/nowhere/in.mov"; }, false, false,
       "No se encontró el archivo de entrada: /nowhere/in.mov"},
      // The part before the NUL byte exists; the path as sent does not.
      {"input cut by a NUL byte", [&](ApplyLutExportArgs& r) { r.input_path = timecode_source_ + kNulTail; },
       false, false, "No se encontró el archivo de entrada: " + timecode_source_ + kNulTail},
      {"lut cut by a NUL byte", [&](ApplyLutExportArgs& r) { r.lut_path = lut_.string() + kNulTail; }, false,
       false, "No se encontró el LUT: " + lut_.string() + kNulTail},
      {"lut before the engine",
       [](ApplyLutExportArgs& r) {
         r.lut_path = "/nowhere/x.cube";
         r.export_engine = "tintora";
       },
       false, false, "No se encontró el LUT: /nowhere/x.cube"},
      {"no compressor", [](ApplyLutExportArgs& r) { r.export_engine = "tintora"; }, false, true,
       "TINTORA requiere Apple Compressor. Instálalo o elige VideoToolbox."},
      {"no preset", [](ApplyLutExportArgs& r) { r.export_engine = "tintora"; }, true, false,
       "No se encontró el preset TINTORA. Compila con scripts/package-runtime.sh o elige VideoToolbox."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither program nor preset and then adds only what it names, so
    // nothing carries over from an earlier case.
    fs::remove_all(temp_ / "Applications");
    fs::remove_all(resources);
    if (c.compressor) write_script(setup.compressor.compressor_programs.front(), "#!/bin/sh\n");
    if (c.preset) write_file(resources / compressor_export::kSettingFileName, "x");
    ApplyLutExportArgs request = request_for(timecode_source_, out, lut_.string());
    // The change is applied to a fresh valid request, so the error comes from that change alone.
    c.change(request);
    auto job = lut_export::apply_lut_export(app, request, setup);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), c.error);
  }
  // No failed check wrote an output file.
  EXPECT_FALSE(fs::exists(out));

  // The engine text is compared exactly: these choose ffmpeg, so nothing asks for Compressor.
  for (std::string_view engine : {"TINTORA", "Tintora", "ffmpeg", ""}) {
    SCOPED_TRACE(engine);
    ApplyLutExportArgs request = request_for(timecode_source_, out, lut_.string());
    request.export_engine = engine;
    // A job is returned but not called, so nothing is encoded here.
    EXPECT_TRUE(lut_export::apply_lut_export(app, request, setup));
  }
}

// One export each: a whole encode, which a busy machine makes slow.
struct EncodeCase {
  // The codec and resolution asked for; the remaining fields are what ffprobe must report for the
  // output.
  std::string_view codec;
  std::string_view resolution;
  std::string_view video_codec_name;
  std::string_view pix_fmt;
  std::string_view profile;
  std::string_view audio_codec;
};

void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.codec << ' ' << c.resolution; }

class LutExportEncodes : public LutExport, public testing::WithParamInterface<EncodeCase> {};

TEST_P(LutExportEncodes, EncodesWithTheLutKeepingTimecodeAndTaggingBt709) {
  const EncodeCase& c = GetParam();
  testing_support::ProgressRecorder log;
  // The Entregas folder does not exist before the export, and the file name has spaces.
  fs::path output = temp_ / "Entregas" / fmt::format("salida {} {}.mov", c.codec, c.resolution);
  ApplyLutExportArgs request = request_for(timecode_source_, output.string(), lut_.string());
  request.video_codec = c.codec;
  request.resolution_preset = c.resolution;
  auto answer = run_command(log.app(), request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, output.string());

  nlohmann::json probe = video_testing::probe_file(output);
  // Video, audio and a timecode track.
  ASSERT_EQ(probe.at("streams").size(), 3u);
  // Both timecodes the probe reports must match the source's.
  EXPECT_EQ(video_testing::timecodes_of(probe), (video_testing::Timecodes{"01:00:00:00", "01:00:00:00"}));
  nlohmann::json video = video_testing::first_stream(probe, "video");
  EXPECT_EQ(video.value("codec_name", ""), c.video_codec_name);
  EXPECT_EQ(video.value("pix_fmt", ""), c.pix_fmt);
  EXPECT_EQ(video.value("profile", ""), c.profile);
  EXPECT_EQ(video.value("color_primaries", ""), "bt709");
  EXPECT_EQ(video.value("color_transfer", ""), "bt709");
  EXPECT_EQ(video.value("color_space", ""), "bt709");
  EXPECT_EQ(video.value("color_range", ""), "tv");
  nlohmann::json audio = video_testing::first_stream(probe, "audio");
  EXPECT_EQ(audio.value("codec_name", ""), c.audio_codec);
  EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  // Whatever the source shows, the red LUT makes the averaged frame red.
  auto [red, green, blue] = first_frame_rgb(output);
  EXPECT_GT(red, 180);
  EXPECT_LT(green, 70);
  EXPECT_LT(blue, 70);

  auto events = log.events();
  ASSERT_FALSE(events.empty());
  // The first event is the preparation stage, and the last reaches 100%.
  EXPECT_EQ(events.front().label, "Preparando conversión…");
  EXPECT_EQ(events.back().pct, 100);
  // The export leaves nothing in the system temporary folder.
  EXPECT_TRUE(system_temp_.entries().empty());
}

// The third case asks for HEVC and gets H.264 High 4:2:0 with AAC: the web form has its own
// encode.
INSTANTIATE_TEST_SUITE_P(
    CodecsAndPresets, LutExportEncodes,
    testing::Values(EncodeCase{"hevc", "original", "hevc", "yuv422p10le", "Rext",
                               "pcm_s16be"},  // main422-10 is a range extension
                    EncodeCase{"h264", "original", "h264", "yuv422p10le", "High 4:2:2", "pcm_s16be"},
                    EncodeCase{"hevc", "web", "h264", "yuv420p", "High", "aac"}),
    [](const testing::TestParamInfo<EncodeCase>& info) {
      return fmt::format("{}_{}", info.param.codec, info.param.resolution);
    });

TEST_F(LutExport, VidStabRunsBeforeTheLutAndItsTransformFileGoesAway) {
  fs::path output = temp_ / "estable.mov";
  ApplyLutExportArgs request = request_for(shaky_source_, output.string(), lut_.string());
  request.video_codec = "h264";
  request.stabilize_enabled = true;
  request.stabilize_engine = "vidstab";
  bool transform_seen_during_encode = false;
  // Runs on each event; during the encode stage it looks for the VidStab transform file in the
  // system temporary folder.
  log_.on_event = [&](const testing_support::ProgressEvent& event) {
    if (event.label != kPlainLabel) return;
    for (const std::string& name : system_temp_.entries())
      if (video_testing::is_temporary_name(name, "vidstab", "estable", "trf")) transform_seen_during_encode = true;
  };
  auto answer = run_command(log_.app(), request);
  ASSERT_TRUE(answer) << answer.error();
  // The transform file existed while the encode ran, so analysis came first and its file was still
  // there.
  EXPECT_TRUE(transform_seen_during_encode);
  // The transform file is gone once the command answers.
  EXPECT_TRUE(system_temp_.entries().empty());
  EXPECT_TRUE(video_testing::decodes_cleanly(output));
  auto events = log_.events();
  ASSERT_FALSE(events.empty());
  // The first stage is motion analysis, before the LUT encode.
  EXPECT_EQ(events.front().label, "Analizando movimiento (VidStab)…");
  EXPECT_EQ(events.back().pct, 100);
}

TEST_F(LutExport, TheGyroflowIntermediateIsEncodedAndThenDeleted) {
  fs::path programs = temp_ / "programs";
  fs::create_directories(programs);
  lut_export::LutExportSetup setup;
  // The fake writes its arguments to arguments.txt beside itself and produces an intermediate.
  setup.gyroflow.application_paths = {video_testing::write_fake_gyroflow(programs, video_testing::FakeGyroflow::succeeds)};
  fs::path output = temp_ / "gyro.mov";
  ApplyLutExportArgs request = request_for(timecode_source_, output.string(), lut_.string());
  request.video_codec = "h264";
  // The original preset makes the encode read the bitrate of the intermediate; the second run
  // below relies on that read.
  request.bitrate_preset = "original";
  request.stabilize_enabled = true;
  request.stabilize_engine = "gyroflow";
  auto answer = run_command(log_.app(), request, setup);
  ASSERT_TRUE(answer) << answer.error();
  // The source path is the first argument handed to Gyroflow.
  EXPECT_THAT(testing_support::read_file(programs / "arguments.txt"), ::testing::StartsWith(timecode_source_ + "\n"));
  EXPECT_TRUE(system_temp_.entries().empty());
  // The intermediate was encoded through the red LUT.
  EXPECT_GT(first_frame_rgb(output)[0], 180);
  // The intermediate holds only picture and sound: the timecode comes from the source.
  EXPECT_EQ(video_testing::timecodes_of(video_testing::probe_file(output)),
            (video_testing::Timecodes{"01:00:00:00", "01:00:00:00"}));

  // An intermediate whose bitrate cannot be read ends the job, and is deleted all the same.
  write_script(programs / "gyroflow", R"sh(#!/bin/bash
[[ $7 =~ \"output_folder\":\"([^\"]*)\" ]] && folder=${BASH_REMATCH[1]}
[[ $7 =~ \"output_filename\":\"([^\"]*)\" ]] && name=${BASH_REMATCH[1]}
echo "not a movie" > "$folder/$name"
)sh");
  // The replacement script writes a text file where the intermediate belongs, taking the folder
  // and name from the JSON in its seventh argument, so the rate read fails.
  auto unreadable = run_command(log_.app(), request, setup);
  ASSERT_FALSE(unreadable);
  // The read fails on the duration, and that message is the job's error.
  EXPECT_EQ(unreadable.error(),
            "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.");
  // The intermediate is deleted on this failure too.
  EXPECT_TRUE(system_temp_.entries().empty());
}

// Gyroflow writes picture and sound only; the encode of its intermediate must neither map the
// source's timecode track nor lose the timecode, drop-frame included.
TEST_F(LutExport, AGyroflowPassKeepsTheSourcesDropFrameTimecode) {
  fs::path programs = temp_ / "programs";
  lut_export::LutExportSetup setup;
  setup.gyroflow.application_paths = {video_testing::write_fake_gyroflow(programs, video_testing::FakeGyroflow::succeeds)};
  std::string source = testing_support::media_fixture(testing_support::fixture::kDropFrameMov).string();
  // Each codec is checked, since the timecode must survive both encodes.
  for (std::string_view codec : {"h264", "hevc"}) {
    SCOPED_TRACE(codec);
    fs::path output = temp_ / fmt::format("gyro-{}.mov", codec);
    ApplyLutExportArgs request = request_for(source, output.string(), lut_.string());
    request.video_codec = codec;
    request.stabilize_enabled = true;
    request.stabilize_engine = "gyroflow";
    auto answer = run_command(log_.app(), request, setup);
    ASSERT_TRUE(answer) << answer.error();
    // The output must decode without errors.
    EXPECT_THAT(video_testing::decode_errors(output), ::testing::IsEmpty());
    std::string timecode(testing_support::fixture::kDropFrameTimecode);
    EXPECT_EQ(video_testing::timecodes_of(video_testing::probe_file(output)),
              (video_testing::Timecodes{timecode, timecode}));
  }
  EXPECT_TRUE(system_temp_.entries().empty());
}

TEST_F(LutExport, TheDropletEngineHandsAStabilizedIntermediateToCompressor) {
  fs::path resources = temp_ / "Resources";
  lut_export::LutExportSetup setup;
  setup.compressor.compressor_programs = {temp_ / "Applications/Compressor.app/Contents/MacOS/Compressor"};
  setup.compressor.installed_droplets = {};
  // Short polling keeps the test quick; the limit bounds a script that never finishes.
  setup.compressor.poll_interval = 20ms;
  setup.compressor.time_limit = 60s;
  // A preset that names another LUT; the export must put the request's LUT into the copy it hands
  // on.
  write_file(resources / compressor_export::kSettingFileName, R"(<_QM_JOB_RESOURCE_ url="file:///old.cube"/>)");
  // Records what it was handed while the files still exist, then writes the output.
  write_script(setup.compressor.compressor_programs.front(), fmt::format(R"sh(#!/bin/bash
[ -f "$4" ] && basename "$4" > '{0}/jobfile'
cat "$6" > '{0}/setting'
(truncate -s 3000000 "$8"; sleep 0.05; truncate -s 7000000 "$8"; touch '{0}/written') &
)sh",
                                                                                    temp_.path().string()));
  AppHandle app = log_.app();
  app.resource_dir = resources;
  testing_support::WorkingFolder working_folder(temp_ / "work");

  fs::path output = temp_ / "droplet.mov";
  ApplyLutExportArgs request = request_for(shaky_source_, output.string(), lut_.string());
  request.export_engine = "tintora";
  request.stabilize_enabled = true;
  request.stabilize_engine = "vidstab";
  // The job runs the checks, VidStab, the intermediate encode and the handoff in one call.
  auto answer = run_command(app, request, setup);
  // The fake's background writer is done before the test's folder goes.
  EXPECT_TRUE(testing_support::wait_for_file(temp_ / "written")) << "the fake Compressor never wrote its whole output";
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, output.string());

  std::string jobfile = testing_support::read_file(temp_ / "jobfile");
  // The intermediate's name carries the process id and ends with the output's file name.
  EXPECT_THAT(jobfile, HasSubstr(fmt::format("quorvex-stabilized-{}-", ::getpid())));
  EXPECT_THAT(jobfile, HasSubstr("-droplet.mov"));
  EXPECT_THAT(testing_support::read_file(temp_ / "setting"),
              HasSubstr("C%C3%A1mara%20d%27Ana%3A%20d%C3%ADa%201.cube"));
  // The intermediate and VidStab's files are gone afterwards.
  EXPECT_TRUE(system_temp_.entries().empty());

  auto events = log_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().label, "Analizando movimiento (VidStab)…");
  EXPECT_EQ(events.back().pct, 100);
  // The last stage is labelled "Finalizando…" and reaches 100%.
  EXPECT_EQ(events.back().label, "Finalizando…");
}

}  // namespace
