// A LUT export changes colours only as its LUT says: with an identity LUT, flat patches come back
// as the source shows them, whatever the source's format, size and tags, the resolution preset
// and the codec; a warm tint moves them exactly as the tint does. A transcode keeps them too.
// Both the source and the output are judged as a viewer sees them: decoded by ffmpeg through the
// colour tags each file carries, and where a file names no matrix, through the one players take
// for its size. Every output names its primaries, transfer and matrix, and they agree.

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "colour_patches.h"
#include "support/temp_dir.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace colour_testing;
using testing_support::TempDir;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

constexpr Patch kPatches[] = {
    {"green", {0, 254, 0}},      {"red", {254, 0, 0}},        {"cyan", {0, 230, 230}},
    {"skin", {221, 159, 125}},   {"steel blue", {61, 126, 190}}, {"brick", {189, 61, 61}},
    {"grey", {128, 128, 128}},   {"yellow", {230, 230, 20}},
};
constexpr int kPatchCount = std::size(kPatches);
constexpr int kGrey = 6;
static_assert(kPatches[kGrey].name == "grey");

// The sources editors bring: a camera's ProRes 422 HQ, a phone's or an editor's 8-bit H.264, and
// an H.264 in full range, as some cameras and screen recorders write it; files that name no
// matrix, at sizes where players read them as BT.709 and as BT.601; a BT.601 file at an HD
// size; screen recordings stored as RGB; and those of colour_patches.h.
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
const Source kRawvideoPal{"rawvideo_rgb24_720x576", "source.mov", "rgb24", "pc", {"-c:v", "rawvideo"}, 720, 576, "",
                          Tags::none};

// Warmer: red lifted, blue lowered, green kept.
Rgb warm_tint(const Rgb& rgb) { return {0.1 + 0.9 * rgb[0], rgb[1], 0.85 * rgb[2]}; }

void expect_bt709_limited_tags(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  EXPECT_EQ(video.value("color_primaries", ""), "bt709");
  EXPECT_EQ(video.value("color_transfer", ""), "bt709");
  EXPECT_EQ(video.value("color_space", ""), "bt709");
  EXPECT_EQ(video.value("color_range", ""), "tv");
}

// One export each: a whole encode, which a busy machine makes slow.
struct Case {
  const Source* source;
  std::string_view resolution;
  std::string_view codec;  // the web preset encodes H.264 whatever the codec says
  bool stabilize = false;
  std::string_view container = "mp4";  // of the transcode; the LUT export writes MOV
};

// Test listings name the case: "h264_420_8bit_fhd_1080_hevc".
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.source->name << ' ' << c.resolution << ' ' << c.codec << (c.stabilize ? " vidstab " : " ") << c.container;
}
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return fmt::format("{}_{}_{}{}{}", info.param.source->name, info.param.resolution, info.param.codec,
                     info.param.stabilize ? "_vidstab" : "", info.param.container == "mp4" ? "" : "_mov");
}

class IdentityLutExport : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_;
  fs::path lut_ = testing_support::write_file(temp_ / "identity.cube", cube(identity));
};

TEST_P(IdentityLutExport, GivesBackTheSourcesColours) {
  const Case& c = GetParam();
  fs::path source = make_source(temp_.path(), *c.source, kPatches);
  std::vector<Rgb> shown = shown_colours(source, kPatches);
  ApplyLutExportArgs request = lut_request(source, temp_ / "out.mov", lut_, c.codec, c.resolution);
  request.stabilize_enabled = c.stabilize;
  fs::path output = export_with_lut(request);
  ASSERT_FALSE(HasFailure());
  expect_bt709_limited_tags(output);
  expect_colours_near(patch_colours(output, kPatchCount), shown, kPatches);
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
                    // No matrix named: players read HD as BT.709 and SD as BT.601, judging the
                    // source by its size whatever the output's is.
                    Case{&kUntagged720p, "original", "h264"}, Case{&kUntagged720p, "web", "h264"},
                    Case{&kMatrixUntagged1080p, "original", "hevc"}, Case{&kMatrixUntagged1080p, "hd_720", "h264"},
                    Case{&kUntaggedSd, "original", "h264"}, Case{&kUntaggedWideSd, "fhd_1080", "h264"},
                    Case{&kUntaggedHdByHeight, "original", "h264"}, Case{&kUntaggedHdByHeight, "original", "hevc"},
                    // A named matrix stands, whatever the size says; so does one the decoder names alone.
                    Case{&kBt601At720p, "original", "h264"}, Case{&kBt601At720p, "fhd_1080", "hevc"},
                    Case{&kMjpegHd, "original", "h264"},
                    // VidStab takes no RGB: an RGB recording reaches it, and then the LUT, in BT.709
                    // whatever its size.
                    Case{&kRgbSd, "original", "h264", true}, Case{&kRgbNtsc, "original", "h264"},
                    Case{&kRgbNtsc, "original", "h264", true}, Case{&kRawvideoPal, "original", "hevc"}),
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
    fs::path source = make_source(folder, *c.source, kPatches);
    std::vector<Rgb> shown = shown_colours(source, kPatches);
    ASSERT_EQ(shown.size(), size_t{kPatchCount});
    std::vector<Rgb> tinted;
    for (const Rgb& colour : shown) {
      Rgb moved = warm_tint({colour[0] / 255, colour[1] / 255, colour[2] / 255});
      tinted.push_back({moved[0] * 255, moved[1] * 255, moved[2] * 255});
    }
    fs::path output = export_with_lut(lut_request(source, folder / "warm.mov", lut, c.codec, c.resolution));
    ASSERT_FALSE(HasFailure());
    std::vector<Rgb> got = patch_colours(output, kPatchCount);
    expect_colours_near(got, tinted, kPatches);
    // Which way it goes, for the grey: redder and less blue than the source, green kept.
    ASSERT_EQ(got.size(), size_t{kPatchCount});
    EXPECT_GT(got[kGrey][0], shown[kGrey][0] + 10);
    EXPECT_LT(got[kGrey][2], shown[kGrey][2] - 10);
  }
}

// A transcode keeps the source's colours as players show them, and names them whole: a source
// that names no matrix keeps being read as it was when a preset scales it to an HD size, or 4:2:0
// crops it to SD; an RGB recording becomes YUV that decodes to its colours; a matrix the decoder
// names alone gets its primaries and transfer; a tagged source keeps its tags.
class TranscodeColours : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_;
};

TEST_P(TranscodeColours, GiveBackTheSourcesColours) {
  const Case& c = GetParam();
  fs::path source = make_source(temp_.path(), *c.source, kPatches);
  std::vector<Rgb> shown = shown_colours(source, kPatches);
  TranscodeVideoExportArgs request =
      transcode_request(source, temp_ / fmt::format("out.{}", c.container), c.codec, c.resolution, c.container);
  request.stabilize_enabled = c.stabilize;
  fs::path output = transcode(request);
  ASSERT_FALSE(HasFailure());
  expect_colours_named_whole(output);
  expect_colours_near(patch_colours(output, kPatchCount), shown, kPatches);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndPresets, TranscodeColours,
                         testing::Values(Case{&kUntaggedNtsc, "fhd_1080", "h264"},
                                         Case{&kUntaggedNtsc, "fhd_1080", "hevc"},
                                         Case{&kUntaggedWideSd, "fhd_1080", "h264"},
                                         Case{&kUntaggedWideSd, "fhd_1080", "hevc", false, "mov"},
                                         Case{&kUntaggedWideSd, "web", "h264", true},
                                         Case{&kUntaggedSd, "original", "h264"},
                                         Case{&kUntagged720p, "original", "hevc", false, "mov"},
                                         Case{&kUntaggedHdByHeight, "original", "h264"},
                                         Case{&kUntaggedHdByHeight, "original", "hevc", false, "mov"},
                                         Case{&kMatrixUntagged1080p, "original", "h264"},
                                         Case{&kBt601Ntsc, "fhd_1080", "h264"},
                                         Case{&kMjpegHd, "original", "h264"},
                                         Case{&kMjpegHd, "original", "hevc", false, "mov"},
                                         Case{&kRgbScreenRecording, "original", "h264"},
                                         Case{&kRgbScreenRecording, "web", "h264"},
                                         Case{&kRgbSd, "original", "h264", true},
                                         Case{&kRgbNtsc, "original", "h264"},
                                         Case{&kRgbNtsc, "original", "h264", true},
                                         Case{&kRawvideoPal, "original", "h264", false, "mov"}),
                         case_name);

}  // namespace
