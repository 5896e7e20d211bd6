#pragma once
// Flat colour patches side by side, for the tests that judge the colours of the video exports:
// sources made of them in the formats editors bring, what a viewer sees of a file, and the runs
// of the two exports. A file is seen as ffmpeg decodes it through the colour tags it carries;
// where it names no matrix, through the one players take for its size.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"

namespace colour_testing {

using Rgb = std::array<double, 3>;  // in 8-bit levels

// Each an equal part of the width, from the left, the full height.
struct Patch {
  std::string_view name;
  std::array<uint8_t, 3> rgb;
};
using Patches = std::span<const Patch>;

inline constexpr double kTolerance = 3;  // in 8-bit levels

// How a source tells its colours.
enum class Tags {
  all,                     // primaries, transfer, matrix and range
  primaries_and_transfer,  // no matrix, as many files come
  none,                    // none of its own (a decoder may still name the matrix, as MJPEG's does)
};

struct Source {
  std::string_view name;
  std::string_view file;
  std::string_view pixel_format;
  std::string_view range;
  std::vector<std::string> encoder;
  int width = 320;
  int height = 180;
  std::string_view matrix = "bt709";  // of the values, as the scaler names it; empty for RGB
  Tags tags = Tags::all;
};

extern const std::vector<std::string> kH264Encoder;

// Sources that players and browsers read by the size rule, or whose decoder names the matrix alone:
// untagged SD that a preset scales to HD; untagged HD by its height alone, which 4:2:0 makes SD;
// an SD screen recording stored as RGB; a camera's MJPEG, whose decoder names BT.601 alone.
extern const Source kUntaggedWideSd;     // 1024×576
extern const Source kUntaggedHdByHeight;  // 1279×577, 4:4:4
extern const Source kRgbNtsc;            // qtrle rgb24 720×480
extern const Source kMjpegHd;            // 1920×1080, full range

// A few frames of the patches (two at HD sizes), with the source's matrix, range and tags.
std::filesystem::path make_source(const std::filesystem::path& folder, const Source& source, Patches patches);

// The rectangle of a patch that is sampled, well inside it: away from the chroma shared with
// its neighbours and from a scaler's taps. Right and bottom sides excluded.
struct SampleArea {
  int left, top, right, bottom;
};
std::vector<SampleArea> sample_areas(int width, int height, size_t patch_count);

// The first picture of a file as a viewer sees it, averaged over each patch's sample area, through
// 16-bit RGB so that no rounding of its own stands between a 10-bit file and an 8-bit one.
std::vector<Rgb> patch_colours(const std::filesystem::path& movie, size_t patch_count);
// The patches as drawn.
std::vector<Rgb> drawn_colours(Patches patches);
// A source as a viewer sees it: the patches it was drawn with, or the test itself is wrong.
std::vector<Rgb> shown_colours(const std::filesystem::path& source, Patches patches);

void expect_colours_near(const std::vector<Rgb>& got, const std::vector<Rgb>& want, Patches patches);

// The output names primaries, transfer, matrix and range, and they agree: BT.709's primaries and
// transfer with its matrix, BT.601's (SMPTE 170M or BT.470 B/G primaries) with its matrix.
void expect_colours_named_whole(const std::filesystem::path& movie);

// A .cube of size 2 that maps each colour by `map` (components from 0 to 1); tetrahedral
// interpolation between its corners reproduces any map that is linear in each component.
std::string cube(const std::function<Rgb(const Rgb&)>& map);
Rgb identity(const Rgb& rgb);

ApplyLutExportArgs lut_request(const std::filesystem::path& input, const std::filesystem::path& output,
                               const std::filesystem::path& lut, std::string_view codec,
                               std::string_view resolution, std::string_view container = "mov");
TranscodeVideoExportArgs transcode_request(const std::filesystem::path& input, const std::filesystem::path& output,
                                           std::string_view codec, std::string_view resolution,
                                           std::string_view container = "mp4");
// Run the command's checks and then its job, as the command layer does; the written file, or a
// test failure.
std::filesystem::path export_with_lut(const ApplyLutExportArgs& request);
std::filesystem::path transcode(const TranscodeVideoExportArgs& request);

}  // namespace colour_testing
