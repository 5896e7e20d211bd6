// A browser shows every export with the colours players show its source: Debian's Chromium
// (headless, the page's test browser) plays the export in a <video>, its first picture is drawn
// into a <canvas>, and the patches read there must lie within 3 levels of the source decoded by
// ffmpeg through its own tags, or the size rule where it has none. The sources are those a
// browser reads by the size rule: untagged SD scaled to HD, untagged HD that 4:2:0 crops to SD, an
// SD RGB recording, a camera's MJPEG whose decoder names the matrix alone. The exports are H.264
// (this Chromium decodes no HEVC) from the transcode and the LUT export with an identity LUT.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "colour_patches.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "tools/process.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace colour_testing;
using testing_support::TempDir;

// Colours whose blue lies near their luma: the software decoder of this Chromium turns BT.709
// pictures into RGB with blue off by about a twentieth of B − Y (saturated green gains 10 levels
// of blue), which would hide what is tested here. A picture read with the other matrix moves
// these by 10 to 19 levels; the skin and the grey hardly move, and guard the rest.
constexpr Patch kPatches[] = {
    {"raspberry", {200, 40, 77}},   {"brick", {170, 50, 60}},    {"pink", {220, 120, 143}},
    {"light skin", {224, 172, 160}}, {"grey", {128, 128, 128}},  {"leaf", {60, 150, 129}},
    {"teal", {40, 180, 148}},       {"dark teal", {20, 110, 89}},
};
constexpr size_t kPatchCount = std::size(kPatches);

// The patches of the movie's first picture as Chromium shows them.
std::vector<Rgb> chromium_patch_colours(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  int width = video.value("width", 0);
  int height = video.value("height", 0);
  nlohmann::json request = {{"movie", movie.string()}, {"width", width}, {"height", height}, {"areas", nlohmann::json::array()}};
  for (const SampleArea& area : sample_areas(width, height, kPatchCount))
    request["areas"].push_back({area.left, area.top, area.right, area.bottom});
  auto outcome = process::run_captured(
      {"node", {SOLVANE_SOURCE_DIR "/tests/video/chromium_patch_colours.mjs", request.dump()}},
      testing_support::patient_limit);
  if (!outcome || outcome->code != 0) {
    ADD_FAILURE() << "Chromium showed nothing of " << movie << ": "
                  << (outcome ? (outcome->timed_out ? "it ran past the limit\n" : "") + outcome->err : outcome.error());
    return {};
  }
  std::vector<Rgb> colours;
  for (const nlohmann::json& colour : nlohmann::json::parse(outcome->out)) colours.push_back(colour.get<Rgb>());
  return colours;
}

enum class Export { transcode, lut };

struct Case {
  const Source* source;
  Export kind;
  std::string_view resolution;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.source->name << (c.kind == Export::lut ? " LUT " : " transcode ") << c.resolution;
}
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return fmt::format("{}_{}_{}", info.param.kind == Export::lut ? "lut" : "transcode", info.param.source->name,
                     info.param.resolution);
}

class ChromiumShowsTheExport : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_;
};

TEST_P(ChromiumShowsTheExport, AsPlayersShowTheSource) {
  const Case& c = GetParam();
  fs::path source = make_source(temp_.path(), *c.source, kPatches);
  std::vector<Rgb> shown = shown_colours(source, kPatches);
  fs::path output;
  if (c.kind == Export::lut) {
    fs::path lut = testing_support::write_file(temp_ / "identity.cube", cube(identity));
    output = export_with_lut(lut_request(source, temp_ / "out.mp4", lut, "h264", c.resolution, "mp4"));
  } else {
    output = transcode(transcode_request(source, temp_ / "out.mp4", "h264", c.resolution));
  }
  ASSERT_FALSE(HasFailure());
  expect_colours_named_whole(output);
  expect_colours_near(chromium_patch_colours(output), shown, kPatches);
}

INSTANTIATE_TEST_SUITE_P(
    SizeRuleSources, ChromiumShowsTheExport,
    testing::Values(Case{&kUntaggedWideSd, Export::transcode, "fhd_1080"}, Case{&kUntaggedWideSd, Export::lut, "fhd_1080"},
                    Case{&kUntaggedHdByHeight, Export::transcode, "original"},
                    Case{&kUntaggedHdByHeight, Export::lut, "original"},
                    Case{&kRgbNtsc, Export::transcode, "original"}, Case{&kRgbNtsc, Export::lut, "original"},
                    Case{&kMjpegHd, Export::transcode, "original"}, Case{&kMjpegHd, Export::lut, "original"}),
    case_name);

}  // namespace
