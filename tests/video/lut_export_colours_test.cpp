// A LUT export changes colours only as its LUT says: with an identity LUT, flat patches come back
// as the source shows them, whatever the source's format, size and tags, the resolution preset
// and the codec; a warm tint moves them exactly as the tint does. A transcode keeps them too.
// Both the source and the output are judged as a viewer sees them: decoded by ffmpeg through the
// colour tags each file carries, and where a file names no matrix, through the one players take
// for its size.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "tools/process.h"
#include "video/lut_export.h"
#include "video/transcode_video_export.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr double kTolerance = 3;  // in 8-bit levels

using Rgb = std::array<double, 3>;

// Side by side from the left, each an eighth of the width and the full height.
struct Patch {
  std::string_view name;
  std::array<uint8_t, 3> rgb;
};
constexpr Patch kPatches[] = {
    {"green", {0, 254, 0}},      {"red", {254, 0, 0}},        {"cyan", {0, 230, 230}},
    {"skin", {221, 159, 125}},   {"steel blue", {61, 126, 190}}, {"brick", {189, 61, 61}},
    {"grey", {128, 128, 128}},   {"yellow", {230, 230, 20}},
};
constexpr int kPatchCount = std::size(kPatches);
constexpr int kGrey = 6;
static_assert(kPatches[kGrey].name == "grey");

// How a source tells its colours.
enum class Tags {
  all,                    // primaries, transfer, matrix and range
  primaries_and_transfer, // no matrix, as many files come
  none,
};

// The sources editors bring: a camera's ProRes 422 HQ, a phone's or an editor's 8-bit H.264, and
// an H.264 in full range, as some cameras and screen recorders write it; files that name no
// matrix, at sizes where players read them as BT.709 and as BT.601; a BT.601 file at an HD
// size; and a screen recording stored as RGB.
struct Source {
  std::string_view name;
  std::string_view file;
  std::string_view pixel_format;
  std::string_view range;
  std::vector<std::string> encoder;
  int width = kWidth;
  int height = kHeight;
  std::string_view matrix = "bt709";  // of the values, as the scaler names it
  Tags tags = Tags::all;
};

const std::vector<std::string> kH264Encoder = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "10"};

const Source kProRes422{"prores_422_10bit", "source.mov", "yuv422p10le", "tv",
                        {"-c:v", "prores_ks", "-profile:v", "3"}};
const Source kH264_420{"h264_420_8bit", "source.mp4", "yuv420p", "tv", kH264Encoder};
const Source kH264_422_FullRange{"h264_422_10bit_full_range", "source.mov", "yuv422p10le", "pc", kH264Encoder};
const Source kUntagged720p{"untagged_1280x720", "source.mp4", "yuv420p", "tv", kH264Encoder, 1280, 720,
                           "bt709", Tags::none};
const Source kMatrixUntagged1080p{"matrix_untagged_1920x1080", "source.mp4", "yuv420p", "tv", kH264Encoder, 1920, 1080,
                                  "bt709", Tags::primaries_and_transfer};
const Source kUntaggedSd{"untagged_320x180", "source.mp4", "yuv420p", "tv", kH264Encoder, kWidth, kHeight,
                         "bt601", Tags::none};
const Source kUntaggedNtsc{"untagged_720x480", "source.mp4", "yuv420p", "tv", kH264Encoder, 720, 480,
                           "bt601", Tags::none};
const Source kBt601Ntsc{"smpte170m_720x480", "source.mp4", "yuv420p", "tv", kH264Encoder, 720, 480, "smpte170m"};
const Source kBt601At720p{"smpte170m_1280x720", "source.mp4", "yuv420p", "tv", kH264Encoder, 1280, 720, "smpte170m"};
const Source kRgbScreenRecording{"qtrle_rgb24_1280x720", "source.mov", "rgb24", "pc", {"-c:v", "qtrle"}, 1280, 720,
                                 "", Tags::none};
const Source kRgbSd{"qtrle_rgb24_320x180", "source.mov", "rgb24", "pc", {"-c:v", "qtrle"}, kWidth, kHeight, "",
                    Tags::none};

// The tags of a source in BT.709 or in BT.601 (whose primaries and transfer ffmpeg also names
// "smpte170m"), in the source's range.
std::string tag_name(const Source& source) { return source.matrix == "smpte170m" ? "smpte170m" : "bt709"; }

// The filters that make the source's pictures from the patches, and the output options that tag
// them as the source tags itself.
std::string source_filters(const Source& source) {
  if (source.matrix.empty()) return fmt::format("format={}", source.pixel_format);
  std::string filters = fmt::format("scale=out_color_matrix={0}:out_range={1},format={2}", source.matrix,
                                    source.range, source.pixel_format);
  if (source.tags == Tags::all)
    filters += fmt::format(",setparams=color_primaries={0}:color_trc={0}:colorspace={0}:range={1}", tag_name(source),
                           source.range);
  if (source.tags == Tags::primaries_and_transfer)
    filters += fmt::format(",setparams=color_primaries={0}:color_trc={0}", tag_name(source));
  return filters;
}
std::vector<std::string> source_tags(const Source& source) {
  switch (source.tags) {
    case Tags::all:
      return {"-color_primaries", tag_name(source), "-color_trc", tag_name(source), "-colorspace", tag_name(source),
              "-color_range", std::string(source.range)};
    case Tags::primaries_and_transfer:
      return {"-color_primaries", tag_name(source), "-color_trc", tag_name(source)};
    case Tags::none:
      return {};
  }
  return {};
}

// A few frames of the patches (two at HD sizes), with the source's matrix, range and tags.
fs::path make_source(const fs::path& folder, const Source& source) {
  std::string frame;
  frame.reserve(size_t(source.width) * source.height * 3);
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x)
      for (uint8_t value : kPatches[x * kPatchCount / source.width].rgb) frame.push_back(static_cast<char>(value));
  int frames = source.width * source.height > kWidth * kHeight ? 2 : 3;
  std::string frames_bytes;
  for (int i = 0; i < frames; ++i) frames_bytes += frame;
  fs::path raw = testing_support::write_file(folder / "patches.rgb", frames_bytes);
  fs::path file = folder / source.file;
  std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                   fmt::format("{}x{}", source.width, source.height), "-r", "25", "-i", raw.string(),
                                   "-vf", source_filters(source)};
  args.insert(args.end(), source.encoder.begin(), source.encoder.end());
  std::vector<std::string> tags = source_tags(source);
  args.insert(args.end(), tags.begin(), tags.end());
  args.insert(args.end(), {"-movflags", "+write_colr", file.string()});
  testing_support::run_ffmpeg(args);
  fs::remove(raw);
  return file;
}

// How a player turns the file's pictures into RGB: by the matrix tag where there is one (ffmpeg's
// own conversion), else by the matrix players take for the picture's size, BT.709 when it is
// larger than SD (width 1280 or more, or height above 576). RGB pictures need no matrix.
std::string players_conversion(const nlohmann::json& video) {
  std::string tag = video.value("color_space", "");
  std::string pixel_format = video.value("pix_fmt", "");
  bool rgb = pixel_format.starts_with("rgb") || pixel_format.starts_with("gbr") || pixel_format.starts_with("bgr");
  if (rgb || (!tag.empty() && tag != "unknown")) return "format=gbrp16le";
  bool hd = video.value("width", 0) >= 1280 || video.value("height", 0) > 576;
  return fmt::format("scale=in_color_matrix={},format=gbrp16le", hd ? "bt709" : "bt601");
}

// The average colour at the middle of each patch of the first picture, as a viewer sees it,
// into 16-bit RGB so that no rounding of its own stands between a 10-bit file and an 8-bit one.
// In 8-bit levels.
std::vector<Rgb> patch_colours(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  int width = video.value("width", 0);
  int height = video.value("height", 0);
  auto outcome = process::run_captured({"ffmpeg",
                                        {"-v", "error", "-i", movie.string(), "-frames:v", "1", "-vf",
                                         players_conversion(video), "-f", "rawvideo", "-"}});
  size_t plane = size_t(width) * height;
  if (!outcome || outcome->code != 0 || outcome->out.size() != plane * 3 * 2) {
    ADD_FAILURE() << "cannot decode " << movie << (outcome ? outcome->err : outcome.error());
    return {};
  }
  auto sample = [&](size_t index) {
    uint16_t value;
    std::memcpy(&value, outcome->out.data() + index * 2, 2);
    return double(value);
  };
  std::vector<Rgb> colours;
  for (int patch = 0; patch < kPatchCount; ++patch) {
    // Well inside the patch: away from the chroma shared with its neighbours and from a scaler's taps.
    int centre_x = (2 * patch + 1) * width / (2 * kPatchCount);
    int half_width = width / (4 * kPatchCount);
    Rgb sum{};
    int count = 0;
    for (int y = height * 2 / 5; y < height * 3 / 5; ++y) {
      for (int x = centre_x - half_width; x < centre_x + half_width; ++x) {
        size_t at = size_t(y) * width + x;
        // gbrp: the planes are green, blue, red.
        sum[0] += sample(2 * plane + at);
        sum[1] += sample(at);
        sum[2] += sample(plane + at);
        ++count;
      }
    }
    colours.push_back({sum[0] / count / 257, sum[1] / count / 257, sum[2] / count / 257});
  }
  return colours;
}

void expect_colours_near(const std::vector<Rgb>& got, const std::vector<Rgb>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (size_t channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(got[i][channel], want[i][channel], kTolerance)
          << kPatches[i].name << ", channel " << "RGB"[channel] << fmt::format(
                 ": got ({:.1f}, {:.1f}, {:.1f}), want ({:.1f}, {:.1f}, {:.1f})", got[i][0], got[i][1], got[i][2],
                 want[i][0], want[i][1], want[i][2]);
    }
  }
}

// A .cube of size 2 that maps each colour by `map` (components from 0 to 1); tetrahedral
// interpolation between its corners reproduces any map that is linear in each component.
std::string cube(const std::function<Rgb(const Rgb&)>& map) {
  std::string text = "TITLE \"test\"\nLUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) {
        Rgb out = map({double(r), double(g), double(b)});
        text += fmt::format("{:.6f} {:.6f} {:.6f}\n", out[0], out[1], out[2]);
      }
  return text;
}

Rgb identity(const Rgb& rgb) { return rgb; }
// Warmer: red lifted, blue lowered, green kept.
Rgb warm_tint(const Rgb& rgb) { return {0.1 + 0.9 * rgb[0], rgb[1], 0.85 * rgb[2]}; }

ApplyLutExportArgs request_for(const fs::path& input, const fs::path& output, const fs::path& lut,
                               std::string_view codec, std::string_view resolution) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input.string(),
          .output_path = output.string(),
          .lut_path = lut.string(),
          .bitrate_preset = "minima",
          .container_format = "mov",
          .video_codec = std::string(codec),
          .resolution_preset = std::string(resolution),
          .export_engine = "ffmpeg",
          .stabilize_engine = "vidstab",
          .stabilize_smoothing = 40,
          .stabilize_shakiness = 7,
          .stabilize_zoom = 4};
}

// Runs the command's checks and then its job, as the command layer does; the written file.
fs::path export_with_lut(const ApplyLutExportArgs& request) {
  testing_support::ProgressRecorder log;
  auto job = lut_export::apply_lut_export(log.app(), request);
  if (!job) {
    ADD_FAILURE() << job.error();
    return {};
  }
  auto answer = (*job)();
  if (!answer) ADD_FAILURE() << answer.error();
  return request.output_path;
}

void expect_bt709_limited_tags(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  EXPECT_EQ(video.value("color_primaries", ""), "bt709");
  EXPECT_EQ(video.value("color_transfer", ""), "bt709");
  EXPECT_EQ(video.value("color_space", ""), "bt709");
  EXPECT_EQ(video.value("color_range", ""), "tv");
}

// The patches as drawn: what a source shows when it is read as it was made.
std::vector<Rgb> drawn_colours() {
  std::vector<Rgb> colours;
  for (const Patch& patch : kPatches) colours.push_back({double(patch.rgb[0]), double(patch.rgb[1]), double(patch.rgb[2])});
  return colours;
}

// A source as a viewer sees it: the patches it was drawn with, or the test itself is wrong.
std::vector<Rgb> shown_colours(const fs::path& source) {
  std::vector<Rgb> shown = patch_colours(source);
  {
    SCOPED_TRACE("the source as drawn");
    expect_colours_near(shown, drawn_colours());
  }
  return shown;
}

// One export each: a whole encode, which a busy machine makes slow.
struct Case {
  const Source* source;
  std::string_view resolution;
  std::string_view codec;  // the web preset encodes H.264 whatever the codec says
  bool stabilize = false;
};

// Test listings name the case: "h264_420_8bit_fhd_1080_hevc".
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.source->name << ' ' << c.resolution << ' ' << c.codec << (c.stabilize ? " vidstab" : "");
}
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return fmt::format("{}_{}_{}{}", info.param.source->name, info.param.resolution, info.param.codec,
                     info.param.stabilize ? "_vidstab" : "");
}

class IdentityLutExport : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_;
  fs::path lut_ = testing_support::write_file(temp_ / "identity.cube", cube(identity));
};

TEST_P(IdentityLutExport, GivesBackTheSourcesColours) {
  const Case& c = GetParam();
  fs::path source = make_source(temp_.path(), *c.source);
  std::vector<Rgb> shown = shown_colours(source);
  ApplyLutExportArgs request = request_for(source, temp_ / "out.mov", lut_, c.codec, c.resolution);
  request.stabilize_enabled = c.stabilize;
  fs::path output = export_with_lut(request);
  ASSERT_FALSE(HasFailure());
  expect_bt709_limited_tags(output);
  expect_colours_near(patch_colours(output), shown);
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndPresets, IdentityLutExport,
    testing::Values(Case{&kProRes422, "original", "h264"}, Case{&kProRes422, "original", "hevc"},
                    Case{&kProRes422, "fhd_1080", "h264"}, Case{&kProRes422, "fhd_1080", "hevc"},
                    Case{&kProRes422, "web", "h264"},
                    Case{&kH264_420, "original", "h264"}, Case{&kH264_420, "original", "hevc"},
                    Case{&kH264_420, "fhd_1080", "h264"}, Case{&kH264_420, "fhd_1080", "hevc"},
                    Case{&kH264_420, "web", "h264"},
                    Case{&kH264_422_FullRange, "original", "h264"}, Case{&kH264_422_FullRange, "original", "hevc"},
                    // VidStab takes 8-bit pictures: a full-range 10-bit source reaches the LUT
                    // converted to limited range, and must still be read as what it is.
                    Case{&kH264_422_FullRange, "original", "h264", true},
                    Case{&kH264_422_FullRange, "original", "hevc", true},
                    // No matrix named: players read HD as BT.709 and SD as BT.601.
                    Case{&kUntagged720p, "original", "h264"}, Case{&kUntagged720p, "web", "h264"},
                    Case{&kMatrixUntagged1080p, "original", "hevc"}, Case{&kMatrixUntagged1080p, "hd_720", "h264"},
                    Case{&kUntaggedSd, "original", "h264"},
                    // A named matrix stands, whatever the size says.
                    Case{&kBt601At720p, "original", "h264"}, Case{&kBt601At720p, "fhd_1080", "hevc"},
                    // VidStab takes no RGB: an RGB recording reaches it, and then the LUT, in BT.709
                    // whatever its size.
                    Case{&kRgbSd, "original", "h264", true}),
    case_name);

TEST(WarmLutExport, MovesEachPatchAsTheTintDoes) {
  TempDir temp;
  fs::path lut = testing_support::write_file(temp / "warm.cube", cube(warm_tint));
  struct TintCase {
    const Source* source;
    std::string_view codec;
    std::string_view resolution;
  };
  const TintCase cases[] = {{&kProRes422, "hevc", "original"}, {&kH264_420, "h264", "hd_720"}};
  for (const TintCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.source->name, c.codec, c.resolution));
    fs::path folder = temp / c.source->name;
    fs::create_directories(folder);
    fs::path source = make_source(folder, *c.source);
    std::vector<Rgb> shown = shown_colours(source);
    ASSERT_EQ(shown.size(), size_t{kPatchCount});
    std::vector<Rgb> tinted;
    for (const Rgb& colour : shown) {
      Rgb moved = warm_tint({colour[0] / 255, colour[1] / 255, colour[2] / 255});
      tinted.push_back({moved[0] * 255, moved[1] * 255, moved[2] * 255});
    }
    fs::path output = export_with_lut(request_for(source, folder / "warm.mov", lut, c.codec, c.resolution));
    ASSERT_FALSE(HasFailure());
    std::vector<Rgb> got = patch_colours(output);
    expect_colours_near(got, tinted);
    // Which way it goes, for the grey: redder and less blue than the source, green kept.
    ASSERT_EQ(got.size(), size_t{kPatchCount});
    EXPECT_GT(got[kGrey][0], shown[kGrey][0] + 10);
    EXPECT_LT(got[kGrey][2], shown[kGrey][2] - 10);
  }
}

// A transcode keeps the source's colours as players show them: a source that names no matrix
// keeps being read as it was when a preset scales it to an HD size, an RGB recording becomes
// YUV that decodes to its colours, and a tagged source keeps its tags.
class TranscodeColours : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_;
};

TEST_P(TranscodeColours, GiveBackTheSourcesColours) {
  const Case& c = GetParam();
  fs::path source = make_source(temp_.path(), *c.source);
  std::vector<Rgb> shown = shown_colours(source);
  TranscodeVideoExportArgs request = {.ffmpeg_path = "/usr/bin/ffmpeg",
                                      .ffprobe_path = "/usr/bin/ffprobe",
                                      .input_path = source.string(),
                                      .output_path = (temp_ / "out.mp4").string(),
                                      .bitrate_preset = "minima",
                                      .container_format = "mp4",
                                      .video_codec = std::string(c.codec),
                                      .resolution_preset = std::string(c.resolution),
                                      .stabilize_enabled = c.stabilize,
                                      .stabilize_engine = "vidstab"};
  testing_support::ProgressRecorder log;
  auto job = transcode_video_export::transcode_video_export(log.app(), request);
  ASSERT_TRUE(job) << job.error();
  auto answer = (*job)();
  ASSERT_TRUE(answer) << answer.error();
  expect_colours_near(patch_colours(request.output_path), shown);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndPresets, TranscodeColours,
                         testing::Values(Case{&kUntaggedNtsc, "fhd_1080", "h264"},
                                         Case{&kUntaggedNtsc, "fhd_1080", "hevc"},
                                         Case{&kBt601Ntsc, "fhd_1080", "h264"},
                                         Case{&kRgbScreenRecording, "original", "h264"},
                                         Case{&kRgbScreenRecording, "web", "h264"},
                                         Case{&kRgbSd, "original", "h264", true}),
                         case_name);

}  // namespace
