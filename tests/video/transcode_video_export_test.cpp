/*
 * Tests the transcode export at two levels. prepare_transcode, encode_filter_chain and
 * output_colour are checked as pure builders: they turn a request's presets and the probed picture
 * facts into ffmpeg arguments, a filter chain and colour tags, with no encode.
 * transcode_video_export runs its checks first and returns a job; only calling that job encodes.
 * The whole-encode tests probe the output, then check the progress labels and that the watched
 * temporary folder ends empty. For Gyroflow, a fake program is written and put first on PATH for
 * the length of each run.
 */
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "colour_patches.h"
#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "core/text.h"
#include "tools/media_probe.h"
#include "video/transcode_video_export.h"
#include "video/video_export.h"
#include "video_test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using transcode_presets::ArgList;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ProgressRecorder;
using video_testing::FakeGyroflow;
using video_testing::ScopedEnv;
using video_testing::ScopedTempFolder;

namespace {

// Returns the fixture's path as a string, so it can go straight into a request's path fields.
std::string fixture(std::string_view name) { return testing_support::media_fixture(name).string(); }

// Baseline request: "media" bitrate, H.264 in MP4 at the original size, stabilization off. Each
// test changes only the fields it varies.
TranscodeVideoExportArgs request_for(const std::string& input, const std::string& output) {
  return {.ffmpeg_path = "ffmpeg",
          .ffprobe_path = "ffprobe",
          .input_path = input,
          .output_path = output,
          .bitrate_preset = "media",
          .container_format = "mp4",
          .video_codec = "h264",
          .resolution_preset = "original",
          .stabilize_enabled = false,
          .stabilize_engine = "vidstab",
          .stabilize_smoothing = 40,
          .stabilize_shakiness = 7,
          .stabilize_zoom = 4,
          .gyroflow_smoothness = 0.45};
}

// Appends the lists in the given order, so a whole expected command line can be built from shared
// pieces such as head and the colour tags.
ArgList concat(std::initializer_list<ArgList> parts) {
  ArgList all;
  for (const ArgList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs the command and its job as the command layer does; answers the job's JSON text or error.
Result<std::string> run_command(const AppHandle& app, const TranscodeVideoExportArgs& request,
                                const gyroflow_export::GyroflowSetup& setup = {}) {
  // The two steps the command layer takes: the checks fail here before any work or event, and the
  // job does the encode. An error at either step becomes the result. On success the job's JSON is
  // dumped to text, which the later tests expect to be the output path as a JSON string.
  auto job = transcode_video_export::transcode_video_export(app, request, setup);
  if (!job) return fail(job.error());
  auto answer = (*job)();
  if (!answer) return fail(answer.error());
  return answer->dump();
}

TEST(TranscodeArgs, PresetsReachTheCommandLine) {
  const std::string clip = fixture(testing_support::fixture::kClip);
  // The prefix every case shares: quiet logging, overwrite, the first video stream forced to
  // 4:2:0, then the clip's first audio stream.
  const ArgList head = {"-hide_banner", "-loglevel", "error", "-y", "-i", clip,
                        "-map",         "0:v:0",    "-pix_fmt", "yuv420p", "-map", "0:a:0"};
  // The clip names no colours; players read its size as BT.601. Its output keeps that at its size,
  // tagged so, and is turned into BT.709 where a preset scales it to HD.
  const ArgList bt601 = {"-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m",
                         "-color_range", "tv"};
  const ArgList bt709 = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                         "-color_range", "tv"};
  const ArgList aac = concat({{"-c:a", "aac", "-b:a", "256k"}, bt601});
  const ArgList aac_hd = concat({{"-c:a", "aac", "-b:a", "256k"}, bt709});
  const ArgList mp4 = {"-f", "mp4", "-movflags", "+faststart"};
  // Probed once and dereferenced unchecked, so the clip must give ffprobe a bitrate. Only the
  // "original" case uses it, through the same helper the export calls.
  const uint32_t source_mbps = *media_probe::probe_source_video_bitrate_mbps("ffprobe", clip);
  struct Case {
    std::string bitrate, codec, container, resolution;
    ArgList args;
  };
  // The cases show that codec and container names are read without regard to case ("H264", "MOV")
  // and that "avc" and "x265" are aliases. A rate preset sets -b:v and an equal -maxrate with
  // double the -bufsize ("alta": 80M and 160M). "archivo" swaps the rate for a slow preset at CRF
  // 18, and "mkv" still gets the MP4 arguments. HEVC always gets the hvc1 tag and quiet x265
  // logging.
  const Case cases[] = {
      {"muy_alta", "h264", "mp4", "original",
       concat({head, {"-c:v", "libx264", "-preset", "medium", "-b:v", "100M", "-maxrate", "100M",
                      "-bufsize", "200M"}, aac, mp4})},
      {"alta", "hevc", "MOV", "uhd_4k",
       concat({head, {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "medium", "-x265-params", "log-level=error", "-b:v", "80M",
                      "-maxrate", "80M", "-bufsize", "160M"}, aac_hd, {"-f", "mov"}})},
      {"50mbps", "H264", "mkv", "fhd_1080",
       concat({head, {"-c:v", "libx264", "-preset", "medium", "-b:v", "50M", "-maxrate", "50M",
                      "-bufsize", "100M"}, aac_hd, mp4})},
      {"moderada", "avc", "mp4", "hd_720",
       concat({head, {"-c:v", "libx264", "-preset", "medium", "-b:v", "25M", "-maxrate", "25M",
                      "-bufsize", "50M"}, aac_hd, mp4})},
      {"baja", "x265", "mp4", "original",
       concat({head, {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "medium", "-x265-params", "log-level=error", "-b:v", "15M",
                      "-maxrate", "15M", "-bufsize", "30M"}, aac, mp4})},
      {"minima", "h264", "mp4", "original",
       concat({head, {"-c:v", "libx264", "-preset", "medium", "-b:v", "8M", "-maxrate", "8M",
                      "-bufsize", "16M"}, aac, mp4})},
      {"archivo", "hevc", "mov", "original",
       concat({head, {"-c:v", "libx265", "-tag:v", "hvc1", "-preset", "slow", "-x265-params", "log-level=error", "-crf", "18"}, aac,
               {"-f", "mov"}})},
      {"cincuenta", "h264", "mp4", "original",
       concat({head, {"-c:v", "libx264", "-preset", "medium", "-b:v", "50M", "-maxrate", "50M",
                      "-bufsize", "100M"}, aac, mp4})},
      // The source is probed for "original".
      {"original", "h264", "mp4", "original",
       concat({head, transcode_presets::video_encode_args("h264", "original", source_mbps), aac,
               mp4})},
      // The web preset ignores codec and bitrate: no probe even for "original". Its H.264 goes
      // into the MOV with the muxer's relaxed strictness, which keeps the "avc1" tag.
      {"original", "hevc", "mov", "web",
       concat({head, video_export::web_video_encode_args_for(false),
               video_export::web_audio_encode_args(), bt709,
               {"-f", "mov", "-f_strict", "unofficial"}})},
  };
  // The output path ends in ".mp4" even for MOV cases, so the container must come from
  // container_format and not from the extension.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate + " " + c.codec + " " + c.container + " " + c.resolution);
    auto request = request_for(clip, "/out/x.mp4");
    request.bitrate_preset = c.bitrate;
    request.video_codec = c.codec;
    request.container_format = c.container;
    request.resolution_preset = c.resolution;
    auto prepared = transcode_video_export::prepare_transcode(request);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_THAT(prepared->args, ElementsAreArray(c.args));
    EXPECT_EQ(prepared->flags.web, c.resolution == "web");
    // The clip has an audio stream, so every case maps and encodes audio.
    EXPECT_TRUE(prepared->flags.audio);
  }
}

// The video-only fixture drops "-map 0:a:0" and the audio encoder, and clears flags.audio. The
// baseline "media" preset comes out as 35M with a 70M buffer.
TEST(TranscodeArgs, FlagsAndAudio) {
  auto request = request_for(fixture(testing_support::fixture::kVideoOnly), "/out/x.mp4");
  auto prepared = transcode_video_export::prepare_transcode(request);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_THAT(prepared->args, ElementsAre("-hide_banner", "-loglevel", "error", "-y", "-i",
                                          request.input_path, "-map", "0:v:0", "-pix_fmt",
                                          "yuv420p", "-c:v", "libx264", "-preset", "medium",
                                          "-b:v", "35M", "-maxrate", "35M", "-bufsize", "70M",
                                          "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                                          "-colorspace", "smpte170m", "-color_range", "tv", "-f", "mp4",
                                          "-movflags", "+faststart"));
  EXPECT_FALSE(prepared->flags.audio);

  struct Case {
    bool enabled;
    std::string engine;
    bool gyroflow;
  };
  // The gyroflow flag is set only when stabilization is on and the engine is exactly "gyroflow":
  // "Gyroflow" and an empty engine do not set it.
  const Case cases[] = {{true, "gyroflow", true},
                        {false, "gyroflow", false},
                        {true, "Gyroflow", false},
                        {true, "", false}};
  for (const Case& c : cases) {
    request.stabilize_enabled = c.enabled;
    request.stabilize_engine = c.engine;
    // Dereferenced unchecked; each case relies on the request still preparing.
    EXPECT_EQ(transcode_video_export::prepare_transcode(request)->flags.gyroflow, c.gyroflow)
        << c.engine;
  }
}

// The chain joins its pieces with commas in a fixed order: stabilization, then either the preset's
// scaling or an even-size crop, then any colour step. Nothing needed gives an empty string. The
// crop needs known dimensions and "original": at "hd_720" a 1919x1079 source gets only the
// preset's chain. For 1920x1079 only the height is cut, so ih becomes trunc(1079/2)*2 = 1078.
TEST(TranscodeArgs, FilterChainPutsStabilizationFirst) {
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "original"), "");
  // 4:2:0 takes even sizes: an odd side loses its last column or row; an even size adds nothing.
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "original", media_probe::MediaDimensions{1920, 1080}), "");
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "original", media_probe::MediaDimensions{1920, 1079}),
            "crop=iw:trunc(ih/2)*2:0:0");
  EXPECT_EQ(transcode_video_export::encode_filter_chain("vidstabtransform=x", "original",
                                                        media_probe::MediaDimensions{1919, 1079}),
            "vidstabtransform=x,crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0");
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "hd_720", media_probe::MediaDimensions{1919, 1079}),
            *video_export::resolution_video_filter_chain("hd_720"));
  EXPECT_EQ(transcode_video_export::encode_filter_chain("vidstabtransform=x", "original"),
            "vidstabtransform=x");
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "hd_720"),
            *video_export::resolution_video_filter_chain("hd_720"));
  EXPECT_EQ(transcode_video_export::encode_filter_chain("vidstabtransform=x", "fhd_1080"),
            "vidstabtransform=x," + *video_export::resolution_video_filter_chain("fhd_1080"));
}

// What the encode adds so that the output decodes to the source's colours and names them whole:
// nothing for a source that names primaries, transfer and matrix; for an untagged one, the tags
// of the matrix players read it with by its size as stored, its values turned into BT.709 where
// the output crosses that size rule; the primaries and transfer of the matrix where a source
// lacks them; an explicit step into tagged BT.709 for an RGB one, whatever it is tagged.
TEST(TranscodeArgs, OutputColourFollowsTheSourcesPictures) {
  using media_probe::MediaDimensions;
  using media_probe::PictureFacts;
  using transcode_video_export::output_colour;
  const std::string bt709_tags = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv";
  // For RGB sources: converted to limited-range BT.709, then 4:2:0, then tagged.
  const std::string rgb_into_bt709 =
      "scale=in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,format=yuv420p," + bt709_tags;
  // Reads the values with the BT.601 matrix into 16-bit planar RGB, writes them out with the
  // BT.709 matrix in limited range and 4:2:0, then tags them BT.709.
  const std::string bt601_into_bt709 =
      "scale=in_color_matrix=smpte170m,format=gbrp16le,scale=in_range=full:out_color_matrix=bt709:out_range=tv,"
      "format=yuv420p," + bt709_tags;
  const ArgList bt709_args = {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                              "-color_range", "tv"};
  const std::string bt601_tags = "setparams=color_primaries=smpte170m:color_trc=smpte170m:colorspace=smpte170m:range=tv";
  const ArgList bt601_args = {"-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m",
                              "-color_range", "tv"};
  using media_probe::StreamColorTags;
  // Stored at `stored` and shown so, unless `shown` says otherwise.
  const auto picture = [](MediaDimensions stored, std::string pixel_format, StreamColorTags tags = {},
                          std::optional<MediaDimensions> shown = std::nullopt) {
    // size is what the picture is shown at, and it falls back to the stored size. Tags left out
    // stay empty.
    return PictureFacts{.size = shown.value_or(stored), .stored_size = stored, .pixel_format = std::move(pixel_format),
                        .color_space = tags.color_space, .color_primaries = tags.color_primaries,
                        .color_transfer = tags.color_transfer, .color_range = tags.color_range};
  };
  // An untagged 4:2:0 picture, stored and shown at one size.
  const auto untagged = [&](MediaDimensions size) { return picture(size, "yuv420p"); };
  struct Case {
    std::string_view name;
    PictureFacts source;
    std::string_view resolution;
    std::optional<std::string> filter;
    ArgList tags;
  };
  // A matrix and full range only, with no primaries or transfer. The next set is the reverse.
  const StreamColorTags jpeg = {.color_space = "bt470bg", .color_range = "pc"};
  const StreamColorTags primaries_and_transfer = {.color_primaries = "bt709", .color_transfer = "bt709"};
  // In each case, filter is the colour step (nullopt for none) and tags are the extra ffmpeg
  // arguments (empty for none). The size rule these cases draw: 720x480 and 720x576 read as
  // BT.601; 1280x720, a height over 576 (577) or a width over 1280 (1281) read as BT.709.
  const Case cases[] = {
      {"tagged", picture({720, 480}, "yuv420p", {"bt709", "bt709", "bt709"}), "fhd_1080", std::nullopt, {}},
      {"tagged BT.601 at HD", picture({1920, 1080}, "yuv422p10le", {"smpte170m", "smpte170m", "smpte170m"}),
       "original", std::nullopt, {}},
      {"untagged SD", untagged({720, 480}), "original", bt601_tags, bt601_args},
      {"untagged PAL", untagged({720, 576}), "original", bt601_tags, bt601_args},
      {"untagged HD", untagged({1280, 720}), "original", bt709_tags, bt709_args},
      {"untagged HD, web", untagged({1280, 720}), "web", bt709_tags, bt709_args},
      // Every preset's scaling makes HD of it.
      {"untagged SD, scaled", untagged({1024, 576}), "fhd_1080", bt601_into_bt709, bt709_args},
      {"untagged SD, web", untagged({320, 180}), "web", bt601_into_bt709, bt709_args},
      {"untagged SD, scaled to 720", untagged({720, 480}), "hd_720", bt601_into_bt709, bt709_args},
      // HD by its height, SD once 4:2:0 has dropped its last row: the values stay BT.709, tagged so.
      {"untagged HD by its height", untagged({1279, 577}), "original", bt709_tags, bt709_args},
      {"untagged HD by its width", untagged({1281, 480}), "original", bt709_tags, bt709_args},
      // Players judge the source as stored, and the output as it is stored: upright.
      {"untagged SD, shown turned", picture({720, 480}, "yuv420p", {}, MediaDimensions{480, 720}), "original",
       bt601_into_bt709, bt709_args},
      {"untagged, stored HD, shown turned", picture({1280, 720}, "yuv420p", {}, MediaDimensions{720, 1280}),
       "original", bt709_tags, bt709_args},
      // A lone matrix tag keeps its values and gets the primaries and transfer that go with it.
      {"JPEG's BT.601 at HD", picture({1920, 1080}, "yuvj420p", jpeg), "original", "setparams=color_primaries=smpte170m:color_trc=smpte170m",
       {"-color_primaries", "smpte170m", "-color_trc", "smpte170m"}},
      {"JPEG's BT.601 scaled", picture({1920, 1080}, "yuvj420p", jpeg), "fhd_1080", "setparams=color_primaries=smpte170m:color_trc=smpte170m",
       {"-color_primaries", "smpte170m", "-color_trc", "smpte170m"}},
      {"lone BT.709 at SD", picture({720, 576}, "yuv422p", {.color_space = "bt709", .color_range = "tv"}), "original", "setparams=color_primaries=bt709:color_trc=bt709",
       {"-color_primaries", "bt709", "-color_trc", "bt709"}},
      // Primaries and transfer without a matrix: the matrix of the size, the source's own tags kept.
      {"no matrix, SD", picture({720, 480}, "yuv420p", primaries_and_transfer), "original", "setparams=colorspace=smpte170m:range=tv",
       {"-colorspace", "smpte170m", "-color_range", "tv"}},
      {"no matrix, SD scaled", picture({720, 480}, "yuv420p", primaries_and_transfer), "fhd_1080",
       "scale=in_color_matrix=smpte170m,format=gbrp16le,scale=in_range=full:out_color_matrix=bt709:out_range=tv,"
       "format=yuv420p,setparams=colorspace=bt709:range=tv",
       {"-colorspace", "bt709", "-color_range", "tv"}},
      // Nothing to tell of a matrix whose transfer it does not give.
      {"BT.2020 matrix alone", picture({3840, 2160}, "yuv420p10le", {.color_space = "bt2020nc", .color_range = "tv"}),
       "original", std::nullopt, {}},
      {"RGB", picture({1280, 720}, "rgb24"), "original", rgb_into_bt709, bt709_args},
      {"RGB tagged", picture({320, 180}, "gbrp", {.color_space = "gbr"}), "web", rgb_into_bt709, bt709_args},
      {"RGB palette", picture({320, 180}, "pal8"), "original", rgb_into_bt709, bt709_args},
      // ffprobe told nothing: as before, ffmpeg's own way.
      {"nothing known", {}, "original", std::nullopt, {}},
  };
  // output_colour takes the probed facts and the resolution preset, and each case checks both its
  // filter step and its argument tags.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.resolution));
    auto colour = output_colour(c.source, c.resolution);
    EXPECT_EQ(colour.filter, c.filter);
    EXPECT_EQ(colour.tags, c.tags);
  }
  // The explicit step comes last: the stabilization and the scaling work on the source's pictures.
  EXPECT_EQ(transcode_video_export::encode_filter_chain("vidstabtransform=x", "hd_720", std::nullopt, rgb_into_bt709),
            "vidstabtransform=x," + *video_export::resolution_video_filter_chain("hd_720") + "," + rgb_into_bt709);
  // Only the width is odd, so only it is cut, and the colour step follows the crop.
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "original", media_probe::MediaDimensions{1919, 1080},
                                                        rgb_into_bt709),
            "crop=trunc(iw/2)*2:ih:0:0," + rgb_into_bt709);
  // With unknown dimensions there is no crop, and the colour step stands alone.
  EXPECT_EQ(transcode_video_export::encode_filter_chain("", "original", std::nullopt, rgb_into_bt709), rgb_into_bt709);
}

// Each case fails at its first failing check. The first case swaps the programs and names a
// missing input, yet answers with the ffmpeg program check, so the program paths are checked
// before the input. A program is judged by its file name ("/opt/ffplay" is rejected as ffplay). A
// folder counts as a missing input. Each case's failure sends no events and leaves no temporary
// entries.
TEST(TranscodeCommand, ChecksInOrder) {
  TempDir dir;
  const std::string clip = fixture(testing_support::fixture::kClip);
  struct Case {
    std::string ffmpeg, ffprobe, input, bitrate, answer;
  };
  const Case cases[] = {
      {"/usr/bin/ffprobe", "/usr/bin/ffmpeg", "/none.mp4", "media", "program not allowed: ffprobe"},
      {"", "ffprobe", clip, "media", "invalid program path"},
      {"ffmpeg", "/opt/ffplay", clip, "media", "program not allowed: ffplay"},
      {"ffmpeg", "ffprobe", "/none.mp4", "media", "No se encontró el archivo de entrada: /none.mp4"},
      {"ffmpeg", "ffprobe", dir.path().string(), "media",
       "No se encontró el archivo de entrada: " + dir.path().string()},
      // "original" needs the source's bitrate; an unreadable file has none.
      {"ffmpeg", "ffprobe", fixture(testing_support::fixture::kDamaged), "original",
       "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta "
       "desde la cámara."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A new watched temporary folder for each case, so entries() sees only this attempt.
    ScopedTempFolder temp;
    auto request = request_for(c.input, (dir / "out.mp4").string());
    request.ffmpeg_path = c.ffmpeg;
    request.ffprobe_path = c.ffprobe;
    request.bitrate_preset = c.bitrate;
    ProgressRecorder log;
    auto job = transcode_video_export::transcode_video_export(log.app(), request);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), c.answer);
    EXPECT_TRUE(log.events().empty());
    EXPECT_TRUE(temp.entries().empty());
  }
  // No case created the output, even though all of them named the same path.
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));

  // The web preset has its own rate: "original" probes nothing, so the same file passes.
  auto web = request_for(fixture(testing_support::fixture::kDamaged), (dir / "out.mp4").string());
  // The damaged file failed above only because the "original" rate needs a probe. With "web", that
  // probe is skipped and the same file prepares.
  web.bitrate_preset = "original";
  web.resolution_preset = "web";
  EXPECT_TRUE(transcode_video_export::prepare_transcode(web));
}

// What ffprobe should report for an encoded output.
struct Expected {
  std::string codec;
  int width, height;
  bool audio;
};

// Checks the codec, the size, the 4:2:0 pixel format, that an audio stream is present exactly when
// one is expected, and a full decode without errors.
void expect_output(const fs::path& output, const Expected& expected) {
  auto probe = video_testing::probe_file(output);
  auto video = video_testing::first_stream(probe, "video");
  EXPECT_EQ(video.value("codec_name", ""), expected.codec);
  EXPECT_EQ(video.value("width", 0), expected.width);
  EXPECT_EQ(video.value("height", 0), expected.height);
  EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(video_testing::first_stream(probe, "audio").is_null(), !expected.audio);
  EXPECT_TRUE(video_testing::decodes_cleanly(output));
}

// The colour tags of the source reach the output.
void expect_source_colours(const fs::path& output) {
  auto video = video_testing::first_stream(video_testing::probe_file(output), "video");
  EXPECT_EQ(video.value("color_primaries", ""), "bt709");
  EXPECT_EQ(video.value("color_transfer", ""), "bt709");
  EXPECT_EQ(video.value("color_space", ""), "bt709");
  EXPECT_EQ(video.value("color_range", ""), "tv");
}

// The container tells the codec's tag.
void expect_hevc_in_mov(const fs::path& output) {
  // The hvc1 tag is the part that identifies the codec here. The format name checked next is the
  // one ffprobe gives the whole MP4/MOV family.
  auto hevc = video_testing::first_stream(video_testing::probe_file(output), "video");
  EXPECT_EQ(hevc.value("codec_tag_string", ""), "hvc1");
  EXPECT_EQ(video_testing::probe_file(output).at("format").value("format_name", ""), "mov,mp4,m4a,3gp,3g2,mj2");
}

// One test per case: each a whole encode, which a busy machine makes slow.
struct PlayableCase {
  std::string_view input;
  std::string codec, bitrate, container, resolution, output;
  Expected expected;
  void (*also)(const fs::path& output) = nullptr;
};

// Googletest prints a failing parameter with this; the output name keeps that short.
void PrintTo(const PlayableCase& c, std::ostream* out) { *out << c.output; }

// "sub/dir/b.mov" names folders that don't exist in the new output folder, so the export has to
// end with the file there. "c.mp4" mixes upper-case names with the 720 preset, which turns the
// 320x180 clip into 1280x720.
const PlayableCase playable_cases[] = {
    {testing_support::fixture::kColorTagged, "h264", "media", "mp4", "original", "a.mp4", {"h264", 320, 180, false},
     expect_source_colours},
    {testing_support::fixture::kClip, "hevc", "archivo", "mov", "original", "sub/dir/b.mov", {"hevc", 320, 180, true},
     expect_hevc_in_mov},
    {testing_support::fixture::kClip, "H264", "original", "MP4", "hd_720", "c.mp4", {"h264", 1280, 720, true}},
    {testing_support::fixture::kVideoOnly, "hevc", "minima", "mov", "original", "d.mov", {"hevc", 320, 180, false}},
};

class TranscodeCommandOutput : public testing::TestWithParam<PlayableCase> {};

// The answer is the output path as a JSON string. The first event is the preparation label and the
// last reaches 100.
TEST_P(TranscodeCommandOutput, EncodesPlayableFiles) {
  const PlayableCase& c = GetParam();
  const std::string input = fixture(c.input);  // made before TMPDIR moves
  TempDir out;
  ScopedTempFolder temp;
  ProgressRecorder log;
  auto request = request_for(input, (out / c.output).string());
  request.video_codec = c.codec;
  request.bitrate_preset = c.bitrate;
  request.container_format = c.container;
  request.resolution_preset = c.resolution;
  auto answer = run_command(log.app(), request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json(request.output_path).dump());
  expect_output(request.output_path, c.expected);
  EXPECT_EQ(log.events().front().label, "Preparando conversión…");
  EXPECT_EQ(log.events().back().pct, 100);
  EXPECT_TRUE(temp.entries().empty());
  if (c.also) c.also(request.output_path);
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeCommandOutput, testing::ValuesIn(playable_cases),
                         [](const testing::TestParamInfo<PlayableCase>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "sub/dir/b.mov" becomes "sub_dir_b_mov". The cast keeps isalnum
                           // defined for bytes above 127.
                           std::string name = info.param.output;
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

// The request asks for HEVC at the "original" rate, but web overrides both. The 320x180 clip comes
// out as 1920x1080 H.264 High at 30 fps, with 48 kHz AAC.
TEST(TranscodeCommand, WebPresetIsH264At1080p30) {
  std::string clip = fixture(testing_support::fixture::kClip);
  TempDir out;
  ScopedTempFolder temp;
  ProgressRecorder log;
  auto request = request_for(clip, (out / "web.mp4").string());
  request.resolution_preset = "web";
  request.video_codec = "hevc";
  request.bitrate_preset = "original";
  ASSERT_TRUE(run_command(log.app(), request));
  expect_output(out / "web.mp4", {"h264", 1920, 1080, true});
  auto probe = video_testing::probe_file(out / "web.mp4");
  auto video = video_testing::first_stream(probe, "video");
  EXPECT_EQ(video.value("r_frame_rate", ""), "30/1");
  EXPECT_EQ(video.value("profile", ""), "High");
  auto audio = video_testing::first_stream(probe, "audio");
  EXPECT_EQ(audio.value("codec_name", ""), "aac");
  EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  EXPECT_TRUE(temp.entries().empty());
}

// Watches the temporary folder for the transform file whenever the encode reports progress.
struct TransformWatch {
  // The folder to list: the test's watched temporary folder.
  fs::path folder;
  // Atomic because look runs from the progress callback, which the test does not assume runs on
  // its own thread.
  std::atomic<int> encode_events{0}, seen_during_encode{0};

  // Counts each encode event and the .trf files present at that moment. The test then requires the
  // two totals to match.
  void look(const testing_support::ProgressEvent& event) {
    if (event.label != "Transcodificando vídeo…") return;
    ++encode_events;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".trf") ++seen_during_encode;
    }
  }
};

// The output name has an apostrophe, a comma and a colon, which are special in ffmpeg's filter
// option syntax, so the transform's path has to get through the filter chain intact.
TEST(TranscodeCommand, VidStabTransformLivesExactlyAsLongAsTheEncode) {
  fs::path shaky = video_testing::shaky_clip();
  TempDir out;
  ScopedTempFolder temp;
  ProgressRecorder log;
  TransformWatch watch{temp.path()};
  log.on_event = [&](const testing_support::ProgressEvent& event) { watch.look(event); };

  auto request = request_for(shaky.string(), (out / "it's, a: take.mp4").string());
  request.stabilize_enabled = true;
  request.stabilize_engine = "vidstab";
  request.resolution_preset = "hd_720";
  auto answer = run_command(log.app(), request);
  ASSERT_TRUE(answer) << answer.error();
  expect_output(request.output_path, {"h264", 1280, 720, true});
  EXPECT_GT(watch.encode_events.load(), 0);
  EXPECT_EQ(watch.seen_during_encode.load(), watch.encode_events.load());
  EXPECT_TRUE(temp.entries().empty());
  // The first event is the analysis, so the detect pass runs before the encode that reads the
  // transform.
  EXPECT_EQ(log.events().front().label, "Analizando movimiento (VidStab)…");
}

// An output name of 234 bytes: the temporary names built from its stem (the VidStab transform,
// the Gyroflow intermediate) would pass the file systems' 255 bytes. Each keeps within them, its
// stem cut between characters ("á" is two bytes), and nothing is left behind.
TEST(TranscodeCommand, StabilizedExportOfALongOutputNameSucceedsAndLeavesNoTemporaryFile) {
  const fs::path shaky = video_testing::shaky_clip();
  std::string name;
  for (int i = 0; i < 115; ++i) name += "\xC3\xA1";
  name += ".mp4";
  // 115 two-byte characters plus 4 bytes for ".mp4" make 234 bytes.
  ASSERT_EQ(name.size(), 234u);
  TempDir tools;
  // One fake Gyroflow on PATH serves the "gyroflow" round. The "vidstab" round doesn't call it.
  video_testing::write_fake_gyroflow(tools.path(), FakeGyroflow::succeeds);
  ScopedEnv path("PATH", video_testing::path_with_prefix(tools.path().string()));
  for (const char* engine : {"vidstab", "gyroflow"}) {
    SCOPED_TRACE(engine);
    TempDir out;
    ScopedTempFolder temp;
    ProgressRecorder log;
    std::mutex seen_lock;
    std::set<std::string> seen;  // the temporary folder's entries whenever progress is reported
    // The listing is taken outside the lock, and the lock guards only the shared set, in case
    // events arrive from another thread.
    log.on_event = [&](const testing_support::ProgressEvent&) {
      std::vector<std::string> now = temp.entries();
      std::lock_guard lock(seen_lock);
      seen.insert(now.begin(), now.end());
    };
    auto request = request_for(shaky.string(), (out / name).string());
    request.stabilize_enabled = true;
    request.stabilize_engine = engine;
    auto answer = run_command(log.app(), request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(video_testing::decodes_cleanly(out / name));
    // The output folder holds the output alone, so no temporary file was left beside it either.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(out.path()), fs::directory_iterator()),
              std::vector<fs::path>{out / name});
    EXPECT_TRUE(temp.entries().empty());
    std::lock_guard lock(seen_lock);
    EXPECT_FALSE(seen.empty());
    // Every name seen while the job ran must fit in 255 bytes and be whole UTF-8, so no cut split
    // a two-byte character.
    for (const std::string& temporary : seen) {
      EXPECT_LE(temporary.size(), 255u) << temporary;
      EXPECT_TRUE(core::is_valid_utf8(temporary)) << temporary;
    }
  }
}

// An output path under a regular file can't be written, so the encode fails after the analysis.
// Neither "" nor "Gyroflow" is "gyroflow", so both take the VidStab path, as the first label
// shows, even with stabilization on.
TEST(TranscodeCommand, VidStabTransformIsGoneAfterAFailedEncode) {
  fs::path shaky = video_testing::shaky_clip();
  TempDir out;
  fs::path file = testing_support::write_file(out / "file", "x");
  for (const char* engine : {"", "Gyroflow"}) {
    SCOPED_TRACE(engine);
    ScopedTempFolder temp;
    ProgressRecorder log;
    auto request = request_for(shaky.string(), (file / "x.mp4").string());
    request.stabilize_enabled = true;
    request.stabilize_engine = engine;
    auto answer = run_command(log.app(), request);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith("FFmpeg falló al exportar:\n"));
    EXPECT_EQ(log.events().front().label, "Analizando movimiento (VidStab)…");
    EXPECT_TRUE(temp.entries().empty());
  }
}

// run writes a fake Gyroflow with the chosen behaviour and puts it first on PATH for that call
// only. It then exports the clip, stabilized with Gyroflow, at 720, with a setup that lists no
// application paths.
class TranscodeWithGyroflow : public ::testing::Test {
 protected:
  // Made before any test points TMPDIR elsewhere.
  void SetUp() override { clip_ = fixture(testing_support::fixture::kClip); }

  Result<std::string> run(FakeGyroflow behaviour, const std::string& output,
                          const std::string& bitrate = "media") {
    video_testing::write_fake_gyroflow(tools_.path(), behaviour);
    ScopedEnv path("PATH", video_testing::path_with_prefix(tools_.path().string()));
    auto request = request_for(clip_, output);
    request.stabilize_enabled = true;
    request.stabilize_engine = "gyroflow";
    request.bitrate_preset = bitrate;
    request.resolution_preset = "hd_720";
    return run_command(log_.app(), request, {.application_paths = {}});
  }

  // clip_ can be replaced by a test before it calls run.
  std::string clip_;
  TempDir tools_, out_;
  ProgressRecorder log_;
};

// The "original" rate here is probed on the source clip, as the intermediate is only written
// later.
TEST_F(TranscodeWithGyroflow, EncodesTheIntermediateAndDeletesIt) {
  ScopedTempFolder temp;
  auto answer = run(FakeGyroflow::succeeds, (out_ / "g.mov").string(), "original");
  ASSERT_TRUE(answer) << answer.error();
  expect_output(out_ / "g.mov", {"h264", 1280, 720, true});
  // The intermediate names no colours, as the clip: its BT.601 scaled to HD is named whole as BT.709.
  colour_testing::expect_colours_named_whole(out_ / "g.mov");
  std::vector<std::string> labels;
  // Repeated progress events share a label, so only changes of label are kept: one entry per
  // stage.
  for (const auto& event : log_.events()) {
    if (labels.empty() || labels.back() != event.label) labels.push_back(event.label);
  }
  EXPECT_THAT(labels, ElementsAre("Estabilizando con Gyroflow…", "Estabilización Gyroflow lista.",
                                  "Preparando conversión…", "Transcodificando vídeo…", "Listo"));
  // Gyroflow read the source; the encode read the intermediate, now gone.
  EXPECT_EQ(testing_support::read_file(tools_ / "arguments.txt").substr(0, clip_.size() + 1),
            clip_ + "\n");
  EXPECT_TRUE(temp.entries().empty());
}

// Gyroflow writes picture and sound only: the encode takes the timecode from the source.
TEST_F(TranscodeWithGyroflow, KeepsTheSourcesDropFrameTimecode) {
  // The temporary folder is watched before the clip is swapped and the job runs.
  ScopedTempFolder temp;
  clip_ = fixture(testing_support::fixture::kDropFrameMov);
  auto answer = run(FakeGyroflow::succeeds, (out_ / "df.mp4").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(video_testing::decodes_cleanly(out_ / "df.mp4"));
  std::string timecode(testing_support::fixture::kDropFrameTimecode);
  // Both timecode values read from the output must equal the fixture's drop-frame timecode.
  EXPECT_EQ(video_testing::timecodes_of(video_testing::probe_file(out_ / "df.mp4")),
            (video_testing::Timecodes{timecode, timecode}));
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(TranscodeWithGyroflow, FailuresEndTheJobAndLeaveNothing) {
  ScopedTempFolder temp;
  // The failing fake ends the job with its exit code and first error line, before any encode
  // writes the output.
  auto failed = run(FakeGyroflow::fails, (out_ / "f.mp4").string());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("Gyroflow falló (código 2):\nerror line 8"));
  EXPECT_FALSE(fs::exists(out_ / "f.mp4"));
  EXPECT_THAT(temp.entries(), ElementsAre());

  // The intermediate is there but the encode cannot write: it is deleted all the same.
  fs::path file = testing_support::write_file(out_ / "file", "x");
  // The fake succeeds, so an intermediate exists, and then the encode fails on the unwritable
  // path.
  auto unwritable = run(FakeGyroflow::succeeds, (file / "x.mp4").string());
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error(), StartsWith("FFmpeg falló al exportar:\n"));
  EXPECT_TRUE(temp.entries().empty());
}

}  // namespace
