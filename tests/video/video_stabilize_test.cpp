/*
 * Exercises video_stabilize's two-pass VidStab stabilisation and the temporary files it makes.
 * VidStabParams clamps its values and puts vidstabtransform in front of a filter chain.
 * VidStabSession::start checks ffmpeg for both filters, runs the detect pass into a transform file
 * it owns, and later adds the transform pass with any odd-size crop. run_vidstab_export_to_file
 * drives the whole flow into a ProRes intermediate. Most tests run the real ffmpeg and ffprobe on
 * fixture clips inside a ScopedTempFolder and end by checking that folder is empty, so a leaked
 * file fails the test.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "video/gyroflow_export.h"
#include "video/transcode_presets.h"
#include "video/video_stabilize.h"
#include "video_test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using video_stabilize::VidStabParams;
using video_stabilize::VidStabSession;
using testing_support::ProgressRecorder;
using video_testing::ScopedTempFolder;

namespace {

// Every value lies inside the limits VidStabParams applies, so each passes through unchanged.
const VidStabParams kMedium{.enabled = true, .smoothing = 75, .shakiness = 9, .zoom = 8};

// Builds the expected transform step: the escaped transform path, the smoothing, black borders,
// optzoom=2 with the given zoom, and a scale that rounds both sides down to even.
std::string transform_filter(const std::string& path, int smoothing, int zoom) {
  return "vidstabtransform=input=" + transcode_presets::escape_ffmpeg_filter_path(path) +
         ":smoothing=" + std::to_string(smoothing) +
         ":crop=black:optzoom=2:zoom=" + std::to_string(zoom) +
         ":zoomspeed=0.8:optalgo=gauss:interpol=bicubic,scale=trunc(iw/2)*2:trunc(ih/2)*2";
}

// Collapses runs of events with the same label, so a stage that reports many percentages appears
// once; a label that returns after another appears again.
std::vector<std::string> labels_of(const ProgressRecorder& log) {
  std::vector<std::string> labels;
  for (const auto& event : log.events()) {
    if (labels.empty() || labels.back() != event.label) labels.push_back(event.label);
  }
  return labels;
}

// Smoothing is held between 5 and 150, shakiness between 1 and 10, and zoom between 0 and 25. For
// example, 0 gives 5, 1 and 0, and 151 gives 150, 10 and 25.
TEST(VidStabParams, LimitsWhereTheValuesAreUsed) {
  struct Case {
    uint32_t given, smoothing, shakiness, zoom;
  };
  const Case cases[] = {{0, 5, 1, 0},  {5, 5, 5, 5},       {6, 6, 6, 6},
                        {10, 10, 10, 10}, {11, 11, 10, 11}, {26, 26, 10, 25},
                        {151, 150, 10, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    VidStabParams params{.enabled = true, .smoothing = c.given, .shakiness = c.given, .zoom = c.given};
    EXPECT_EQ(params.transform_smoothing(), c.smoothing);
    EXPECT_EQ(params.detect_shakiness(), c.shakiness);
    EXPECT_EQ(params.transform_zoom(), c.zoom);
  }
}

// The transform step is joined to an existing chain with a comma, and stands alone before an empty
// one. Disabled parameters return the chain unchanged.
TEST(VidStabParams, TransformGoesInFrontOfTheChain) {
  EXPECT_EQ(kMedium.apply_to_vf_chain("/tmp/t.trf", ""), transform_filter("/tmp/t.trf", 75, 8));
  EXPECT_EQ(kMedium.apply_to_vf_chain("/tmp/t.trf", "fps=30"),
            transform_filter("/tmp/t.trf", 75, 8) + ",fps=30");
  // A quote in the path stays inside the quoted, escaped option value.
  EXPECT_THAT(kMedium.apply_to_vf_chain("/tmp/it's.trf", ""),
              StartsWith("vidstabtransform=input=" +
                         transcode_presets::escape_ffmpeg_filter_path("/tmp/it's.trf") + ":"));

  VidStabParams off = kMedium;
  off.enabled = false;
  EXPECT_EQ(off.apply_to_vf_chain("/tmp/t.trf", "fps=30"), "fps=30");
  EXPECT_EQ(off.apply_to_vf_chain("/tmp/t.trf", ""), "");
}

// The path is placed in the temp folder and is named with "stabilized", the stem of the given path
// and the mov extension. A trailing slash yields the folder's name, and a dotfile keeps its whole
// name. The root, the empty path, ".." and a name that is not valid UTF-8 all fall back to
// "export".
TEST(TemporaryNames, ProcessIdRandomPartAndStemOfTheNamePath) {
  ScopedTempFolder temp;
  struct Case {
    fs::path name_path;
    std::string stem;
  };
  const Case cases[] = {
      {"/out/Día 1.final.mp4", "Día 1.final"}, {"/out/clip", "clip"},
      {"/out/.hidden", ".hidden"},            {"/out/folder/", "folder"},
      {"relative.mov", "relative"},           {"/", "export"},
      {"", "export"},                          {"/out/..", "export"},
      {"/out/bad\xff.mp4", "export"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_path.string());
    fs::path made = video_stabilize::stabilized_intermediate_path(c.name_path);
    EXPECT_EQ(made.parent_path(), temp.path());
    EXPECT_TRUE(video_testing::is_temporary_name(made.filename().string(), "stabilized", c.stem, "mov"))
        << made.filename();
  }
  // Two calls with the same path give different names, so repeated exports never collide.
  EXPECT_NE(video_stabilize::stabilized_intermediate_path("/a.mp4"),
            video_stabilize::stabilized_intermediate_path("/a.mp4"));
}

TEST(TemporaryNames, ANulByteInTheStemNeverReachesTheShorterName) {
  fs::path clip = video_testing::shaky_clip();
  TempDir tools;
  ScopedTempFolder temp;
  // What the system would find if it read the temporary names only up to the NUL byte.
  testing_support::write_file(temp.path() / "quorvex-vidstab-take", "keep");
  testing_support::write_file(temp.path() / "quorvex-gyroflow-take", "keep");
  // The length argument keeps the NUL and everything after it; the literal alone would end the
  // string at the NUL.
  const fs::path output = "/exports/take" + std::string("\0.old.mp4", 9);
  ProgressRecorder log;

  // start refuses with the process launcher's error instead of running with a shortened output
  // name.
  auto session = VidStabSession::start(log.app(), "ffmpeg", "ffprobe", clip.string(), output, kMedium);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "No se pudo ejecutar ffmpeg: nul byte found in provided data");

  // The fake Gyroflow writes nothing, and the PATH prefix makes it the one found.
  video_testing::write_fake_gyroflow(tools.path(), video_testing::FakeGyroflow::writes_nothing);
  video_testing::ScopedEnv path("PATH", video_testing::path_with_prefix(tools.path().string()));
  auto written = gyroflow_export::run_gyroflow_intermediate(log.app(), 0.45, clip.string(), output,
                                                            {.application_paths = {}});
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), StartsWith("Gyroflow no generó el archivo estabilizado."));

  // The decoy files that the shortened names would hit are still there and are the only entries.
  EXPECT_THAT(temp.entries(), ElementsAre("quorvex-gyroflow-take", "quorvex-vidstab-take"));
}

TEST(VidStabSupport, TheRealFfmpegHasBothFilters) {
  // The bool form answers false for a binary that does not exist.
  EXPECT_TRUE(video_stabilize::ffmpeg_supports_vidstab("ffmpeg"));
  EXPECT_FALSE(video_stabilize::ffmpeg_supports_vidstab("/nowhere/ffmpeg"));
  // The command form gives true for a program named ffmpeg and an error for any other program name
  // or an empty path.
  EXPECT_EQ(video_stabilize::ffmpeg_supports_vidstab_command("/usr/bin/ffmpeg"), true);
  EXPECT_EQ(video_stabilize::ffmpeg_supports_vidstab_command("/usr/bin/ffprobe").error(),
            "program not allowed: ffprobe");
  EXPECT_EQ(video_stabilize::ffmpeg_supports_vidstab_command("").error(), "invalid program path");
}

// The one fake ffmpeg of the suite: the real one always has both filters.
TEST(VidStabSupport, AnFfmpegWithOnlyTheDetectFilterStopsBeforeAnyPass) {
  TempDir tools;
  // The fake prints one filter-list line naming only vidstabdetect, and it creates a marker file
  // next to itself on every run.
  fs::path ffmpeg = testing_support::write_script(
      tools / "ffmpeg", "#!/bin/sh\necho ' ... vidstabdetect  V->V  Extract'\ntouch \"$0.ran\"\n");
  EXPECT_FALSE(video_stabilize::ffmpeg_supports_vidstab(ffmpeg.string()));
  // Removing the marker means its return below can only come from start's own filter query.
  fs::remove(tools / "ffmpeg.ran");

  ScopedTempFolder temp;
  ProgressRecorder log;
  auto session = VidStabSession::start(log.app(), ffmpeg.string(), "ffprobe",
                                       video_testing::shaky_clip().string(), "/out/x.mp4", kMedium);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error(),
              StartsWith("FFmpeg no incluye VidStab (vidstabdetect). Reempaqueta con ffmpeg-full: "
                         "brew install ffmpeg-full && "));
  // start stops before any pass, so no progress is reported and no temporary file is made.
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(temp.entries().empty());
  // Only the filter query ran: nothing else started the fake.
  EXPECT_TRUE(fs::exists(tools / "ffmpeg.ran"));
}

// Default VidStabParams are disabled, so start succeeds with an empty session and never touches
// the missing ffmpeg.
TEST(VidStabSession, OffRunsNothing) {
  ProgressRecorder log;
  auto session = VidStabSession::start(log.app(), "/nowhere/ffmpeg", "ffprobe", "/none.mp4",
                                       "/out/x.mp4", VidStabParams{});
  ASSERT_TRUE(session);
  EXPECT_FALSE(*session);
  EXPECT_TRUE(log.events().empty());
}

// The transform file is made in the temp folder during start and is named from the output's stem,
// with its quote, comma and colon kept. It outlives the move, and it is deleted once the session
// that received it is destroyed at the end of the block.
TEST(VidStabSession, OwnsTheTransformFileUntilItEnds) {
  fs::path clip = video_testing::shaky_clip();
  ScopedTempFolder temp;
  ProgressRecorder log;
  fs::path transform;
  {
    auto session = VidStabSession::start(log.app(), "ffmpeg", "ffprobe", clip.string(),
                                         "/exports/it's, a: take.mp4", kMedium);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(*session);
    transform = (*session)->transform_path();
    EXPECT_EQ(transform.parent_path(), temp.path());
    EXPECT_TRUE(video_testing::is_temporary_name(transform.filename().string(), "vidstab", "it's, a: take", "trf"))
        << transform.filename();
    EXPECT_TRUE(fs::is_regular_file(transform));
    EXPECT_GT(fs::file_size(transform), 0u);

    VidStabSession moved = std::move(**session);
    session->reset();  // the moved-from session owns nothing
    EXPECT_TRUE(fs::is_regular_file(transform));
  }
  EXPECT_FALSE(fs::exists(transform));
  EXPECT_TRUE(temp.entries().empty());
  ASSERT_FALSE(log.events().empty());
  // Progress starts at 0, and the only stage label start reports is the analysis.
  EXPECT_EQ(log.events().front().pct, 0);
  EXPECT_THAT(labels_of(log), ElementsAre("Analizando movimiento (VidStab)…"));
}

// libvidstab stops the whole ffmpeg process on a frame with an odd side. Both passes get the
// same crop to even sides (of the picture as shown); an even picture gets none, its filters as
// they were.
TEST(VidStabSession, BothPassesCropAnOddSizeToEvenSides) {
  struct Case {
    fs::path clip;
    std::string crop;
  };
  // The odd-size fixture is cropped on both sides, while the turned phone clip is cropped only in
  // width. The shaky clip is even and gets no crop. A crop comes with its trailing comma, ready to
  // precede the transform step.
  const Case cases[] = {
      {testing_support::media_fixture(testing_support::fixture::kOddSizeMov), "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,"},
      {testing_support::media_fixture(testing_support::fixture::kTurnedPhoneMov), "crop=trunc(iw/2)*2:ih:0:0,"},
      {video_testing::shaky_clip(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.filename().string());
    ScopedTempFolder temp;
    ProgressRecorder log;
    auto session = VidStabSession::start(log.app(), "ffmpeg", "ffprobe", c.clip.string(), "/out/x.mp4", kMedium);
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(*session);
    std::string transform = kMedium.apply_to_vf_chain((*session)->transform_path().string(), "fps=30");
    // The session's chain must equal the crop followed by exactly what the parameters alone would
    // build, so both passes see the same picture.
    EXPECT_EQ((*session)->apply_to_vf_chain(kMedium, "fps=30"), c.crop + transform);
  }
}

TEST(VidStabSession, AFailedAnalysisLeavesNothing) {
  fs::path damaged = testing_support::media_fixture(testing_support::fixture::kDamaged);
  ScopedTempFolder temp;
  ProgressRecorder log;
  // ffprobe cannot read the damaged fixture's duration, so start fails before creating any
  // transform file.
  auto session = VidStabSession::start(log.app(), "ffmpeg", "ffprobe", damaged.string(),
                                       "/out/x.mp4", kMedium);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error(), HasSubstr("No se pudo leer la duración del vídeo (ffprobe)"));
  EXPECT_TRUE(temp.entries().empty());
}

// The intermediate is ProRes HQ in 10-bit 4:2:2 at the source's 320x180, tagged BT.709 limited
// range, with AAC audio. Progress runs through analysis, preparation, stabilisation and done, in
// that order.
TEST(VidStabIntermediate, StabilizedProResWithTheSourceColourAndAudio) {
  fs::path clip = video_testing::shaky_clip();
  ScopedTempFolder temp;
  ProgressRecorder log;
  fs::path output = temp.path() / "out" / "it's, a: b.mov";
  auto written = video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe",
                                                             clip.string(), output, kMedium);
  ASSERT_TRUE(written) << written.error();

  auto probe = video_testing::probe_file(output);
  auto video = video_testing::first_stream(probe, "video");
  EXPECT_EQ(video.value("codec_name", ""), "prores");
  EXPECT_EQ(video.value("profile", ""), "HQ");
  EXPECT_EQ(video.value("pix_fmt", ""), "yuv422p10le");
  EXPECT_EQ(video.value("width", 0), 320);
  EXPECT_EQ(video.value("height", 0), 180);
  EXPECT_EQ(video.value("color_primaries", ""), "bt709");
  EXPECT_EQ(video.value("color_transfer", ""), "bt709");
  EXPECT_EQ(video.value("color_space", ""), "bt709");
  EXPECT_EQ(video.value("color_range", ""), "tv");
  EXPECT_EQ(video_testing::first_stream(probe, "audio").value("codec_name", ""), "aac");
  EXPECT_TRUE(video_testing::decodes_cleanly(output));

  EXPECT_THAT(labels_of(log), ElementsAre("Analizando movimiento (VidStab)…",
                                          "Preparando conversión…",
                                          "Estabilizando vídeo (VidStab)…", "Listo"));
  // Only the intermediate is left, for the caller; the transform file is gone.
  fs::remove_all(temp.path() / "out");
  EXPECT_TRUE(temp.entries().empty());
}

// The droplet engine's intermediate says what its pictures are. A screen recording stored as RGB
// becomes BT.709 limited-range YUV in front of VidStab, and is tagged so, primaries and transfer
// too. A PAL recording keeps its tags, its transfer BT.470 B/G (gamma 2.8) among them, which
// ffprobe names "bt470bg" and the encoder options "gamma28".
TEST(VidStabIntermediate, CarriesTheColourTagsOfItsPictures) {
  struct Case {
    std::string_view name;
    std::vector<std::string> encoder;
    std::string_view primaries, transfer, matrix, range;
  };
  // The RGB screen recording becomes BT.709 tv. The PAL clip, encoded with gamma28 as its
  // transfer, is read back by ffprobe as bt470bg.
  const Case cases[] = {
      {"screen.mov", {"-c:v", "qtrle", "-pix_fmt", "rgb24"}, "bt709", "bt709", "bt709", "tv"},
      {"pal.mp4",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt470bg", "-color_trc", "gamma28",
        "-colorspace", "bt470bg", "-color_range", "tv"},
       "bt470bg", "bt470bg", "bt470bg", "tv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sources;
    const fs::path clip = sources / c.name;
    // A 0.4-second 320x180 test pattern at 25 fps is generated, then encoded as each case asks.
    std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=0.4"};
    make.insert(make.end(), c.encoder.begin(), c.encoder.end());
    make.push_back(clip.string());
    testing_support::run_ffmpeg(make);
    ScopedTempFolder temp;
    ProgressRecorder log;
    // Going through stabilized_intermediate_path puts the output in the temp folder, so removing
    // it must leave the folder empty.
    fs::path output = video_stabilize::stabilized_intermediate_path("/out/" + std::string(c.name));
    auto written = video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe", clip.string(), output,
                                                               kMedium);
    ASSERT_TRUE(written) << written.error();
    auto video = video_testing::first_stream(video_testing::probe_file(output), "video");
    EXPECT_EQ(video.value("color_primaries", ""), c.primaries);
    EXPECT_EQ(video.value("color_transfer", ""), c.transfer);
    EXPECT_EQ(video.value("color_space", ""), c.matrix);
    EXPECT_EQ(video.value("color_range", ""), c.range);
    EXPECT_TRUE(video_testing::decodes_cleanly(output));
    fs::remove(output);
    EXPECT_TRUE(temp.entries().empty());
  }
}

// The droplet engine's intermediate of a screen recording of odd size: even, and playable.
TEST(VidStabIntermediate, AnOddSizeLosesItsLastColumnAndRow) {
  fs::path clip = testing_support::media_fixture(testing_support::fixture::kOddSizeMov);
  ScopedTempFolder temp;
  ProgressRecorder log;
  fs::path output = video_stabilize::stabilized_intermediate_path("/out/odd.mov");
  auto written = video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe", clip.string(), output,
                                                             kMedium);
  ASSERT_TRUE(written) << written.error();
  auto video = video_testing::first_stream(video_testing::probe_file(output), "video");
  // Each odd side loses exactly one column or row, as the crop rounds it down to even.
  EXPECT_EQ(video.value("width", 0), 318);
  EXPECT_EQ(video.value("height", 0), 178);
  EXPECT_TRUE(video_testing::decodes_cleanly(output));
  fs::remove(output);
  EXPECT_TRUE(temp.entries().empty());
}

TEST(VidStabIntermediate, VideoOnlySourceGivesVideoOnly) {
  fs::path clip = testing_support::media_fixture(testing_support::fixture::kVideoOnly);
  ScopedTempFolder temp;
  ProgressRecorder log;
  fs::path output = video_stabilize::stabilized_intermediate_path("/out/clip.mp4");
  ASSERT_TRUE(video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe",
                                                          clip.string(), output, kMedium));
  auto probe = video_testing::probe_file(output);
  EXPECT_TRUE(video_testing::first_stream(probe, "audio").is_null());
  // The output has no audio stream at all, not an empty or silent one.
  EXPECT_EQ(probe.at("streams").size(), 1u);
  fs::remove(output);
  EXPECT_TRUE(temp.entries().empty());
}

TEST(VidStabIntermediate, FailuresLeaveNothing) {
  fs::path clip = video_testing::shaky_clip();
  ScopedTempFolder temp;
  ProgressRecorder log;

  // Disabled parameters are refused before any ffmpeg run.
  EXPECT_EQ(video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe",
                                                        clip.string(), temp.path() / "x.mov",
                                                        VidStabParams{})
                .error(),
            "Estabilización no activada.");

  // Something that cannot be deleted stands where the intermediate goes.
  fs::path blocked = temp.path() / "blocked.mov";
  // A non-empty directory at the target path cannot be removed, so the run fails with the OS error
  // and makes nothing.
  testing_support::write_file(blocked / "inside", "x");
  auto not_deleted = video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe",
                                                                 clip.string(), blocked, kMedium);
  EXPECT_EQ(not_deleted.error(),
            "No se pudo sobrescribir el archivo temporal (" + blocked.string() +
                "): Directory not empty (os error 39)");
  fs::remove_all(blocked);
  EXPECT_TRUE(temp.entries().empty());

  // The second pass fails: ffmpeg cannot write under a file.
  fs::path file = testing_support::write_file(temp.path() / "file", "x");
  // The output's parent is a regular file, so ffmpeg fails in the second pass; the transform file
  // must still be removed.
  auto failed = video_stabilize::run_vidstab_export_to_file(log.app(), "ffmpeg", "ffprobe",
                                                            clip.string(), file / "x.mov", kMedium);
  EXPECT_THAT(failed.error(), StartsWith("FFmpeg falló al exportar:\n"));
  fs::remove(file);
  EXPECT_TRUE(temp.entries().empty());
}

// Any engine name other than Gyroflow's goes to the VidStab path and returns the intermediate's
// path, which is left in the temp folder for the caller to remove.
TEST(StabilizeIntermediate, AnyEngineButGyroflowMakesTheVidStabIntermediate) {
  fs::path clip = video_testing::shaky_clip();
  ScopedTempFolder temp;
  ProgressRecorder log;
  auto made = gyroflow_export::run_stabilize_intermediate(
      log.app(), "ffmpeg", "ffprobe", 0.45, clip.string(), "/exports/day one.mp4", "vidstab",
      kMedium, {.application_paths = {}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(video_testing::is_temporary_name(made->filename().string(), "stabilized", "day one", "mov"))
      << made->filename();
  EXPECT_EQ(temp.entries(), std::vector<std::string>{made->filename().string()});
  fs::remove(*made);

  // With the settings off the VidStab path answers at once, which shows the path taken.
  for (const char* engine : {"", "Gyroflow", "GYROFLOW"}) {
    auto refused = gyroflow_export::run_stabilize_intermediate(
        log.app(), "ffmpeg", "ffprobe", 0.45, clip.string(), "/exports/x.mp4", engine,
        VidStabParams{}, {.application_paths = {}});
    EXPECT_EQ(refused.error(), "Estabilización no activada.") << engine;
  }
  EXPECT_TRUE(temp.entries().empty());
}

}  // namespace
