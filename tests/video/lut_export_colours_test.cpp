// A LUT export changes colours only as its LUT says: with an identity LUT, flat patches come back
// as the source shows them, whatever the source's format, the resolution preset and the codec;
// a warm tint moves them exactly as the tint does. Both the source and the export are judged as a
// viewer sees them: decoded by ffmpeg through the colour tags each file carries.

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
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr double kTolerance = 3;  // in 8-bit levels

using Rgb = std::array<double, 3>;

// Side by side from the left, each kWidth / 8 wide and the full height.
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

// The sources editors bring: a camera's ProRes 422 HQ, a phone's or an editor's 8-bit H.264, and
// an H.264 in full range, as some cameras and screen recorders write it.
struct Source {
  std::string_view name;
  std::string_view file;
  std::string_view pixel_format;
  std::string_view range;
  std::vector<std::string> encoder;
};

const Source kProRes422{"prores_422_10bit", "source.mov", "yuv422p10le", "tv",
                        {"-c:v", "prores_ks", "-profile:v", "3"}};
const Source kH264_420{"h264_420_8bit", "source.mp4", "yuv420p", "tv",
                       {"-c:v", "libx264", "-preset", "veryfast", "-crf", "10"}};
const Source kH264_422_FullRange{"h264_422_10bit_full_range", "source.mov", "yuv422p10le", "pc",
                                 {"-c:v", "libx264", "-preset", "veryfast", "-crf", "10"}};

// A few frames of the patches, tagged BT.709 in the source's range.
fs::path make_source(const fs::path& folder, const Source& source) {
  std::string frame;
  frame.reserve(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (uint8_t value : kPatches[x * kPatchCount / kWidth].rgb) frame.push_back(static_cast<char>(value));
  fs::path raw = testing_support::write_file(folder / "patches.rgb", frame + frame + frame);
  fs::path file = folder / source.file;
  std::vector<std::string> args = {
      "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", fmt::format("{}x{}", kWidth, kHeight), "-r", "25",
      "-i", raw.string(), "-vf",
      fmt::format("scale=out_color_matrix=bt709:out_range={0},format={1},"
                  "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range={0}",
                  source.range, source.pixel_format)};
  args.insert(args.end(), source.encoder.begin(), source.encoder.end());
  args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                           "-color_range", std::string(source.range), "-movflags", "+write_colr", file.string()});
  testing_support::run_ffmpeg(args);
  return file;
}

// The average colour at the middle of each patch of the first picture, as a viewer sees it:
// ffmpeg's conversion by the file's own tags, into 16-bit RGB so that no rounding of its own
// stands between a 10-bit file and an 8-bit one. In 8-bit levels.
std::vector<Rgb> patch_colours(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  int width = video.value("width", 0);
  int height = video.value("height", 0);
  auto outcome = process::run_captured({"ffmpeg",
                                        {"-v", "error", "-i", movie.string(), "-frames:v", "1", "-vf",
                                         "format=gbrp16le", "-f", "rawvideo", "-"}});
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

struct Case {
  const Source* source;
  std::string_view resolution;
  bool stabilize = false;
};

// Test listings name the case: "h264_420_8bit_fhd_1080".
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.source->name << ' ' << c.resolution << (c.stabilize ? " vidstab" : "");
}
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return fmt::format("{}_{}{}", info.param.source->name, info.param.resolution,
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
  std::vector<Rgb> shown = patch_colours(source);
  // The web preset encodes H.264 whatever the codec says: one run tells it all.
  std::vector<std::string_view> codecs = {"h264"};
  if (c.resolution != "web") codecs.push_back("hevc");
  for (std::string_view codec : codecs) {
    SCOPED_TRACE(codec);
    ApplyLutExportArgs request = request_for(source, temp_ / fmt::format("out-{}.mov", codec), lut_, codec,
                                             c.resolution);
    request.stabilize_enabled = c.stabilize;
    fs::path output = export_with_lut(request);
    ASSERT_FALSE(HasFailure());
    expect_bt709_limited_tags(output);
    expect_colours_near(patch_colours(output), shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndPresets, IdentityLutExport,
    testing::Values(Case{&kProRes422, "original"}, Case{&kProRes422, "fhd_1080"}, Case{&kProRes422, "web"},
                    Case{&kH264_420, "original"}, Case{&kH264_420, "fhd_1080"}, Case{&kH264_420, "web"},
                    // VidStab takes 8-bit pictures: a full-range 10-bit source reaches the LUT
                    // converted to limited range, and must still be read as what it is.
                    Case{&kH264_422_FullRange, "original"}, Case{&kH264_422_FullRange, "original", true}),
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
    std::vector<Rgb> shown_colours = patch_colours(source);
    ASSERT_EQ(shown_colours.size(), size_t{kPatchCount});
    std::vector<Rgb> tinted;
    for (const Rgb& shown : shown_colours) {
      Rgb moved = warm_tint({shown[0] / 255, shown[1] / 255, shown[2] / 255});
      tinted.push_back({moved[0] * 255, moved[1] * 255, moved[2] * 255});
    }
    fs::path output = export_with_lut(request_for(source, folder / "warm.mov", lut, c.codec, c.resolution));
    ASSERT_FALSE(HasFailure());
    std::vector<Rgb> got = patch_colours(output);
    expect_colours_near(got, tinted);
    // Which way it goes, for the grey: redder and less blue than the source, green kept.
    ASSERT_EQ(got.size(), size_t{kPatchCount});
    EXPECT_GT(got[kGrey][0], shown_colours[kGrey][0] + 10);
    EXPECT_LT(got[kGrey][2], shown_colours[kGrey][2] - 10);
  }
}

}  // namespace
