/*
 * Builds colour-patch sources with ffmpeg, reads back what a viewer sees of any file, and runs the
 * LUT and transcode exports as the command layer does. make_source draws the patches into raw RGB
 * frames and encodes them with the source's matrix, range, encoder and tags; patch_colours decodes
 * the first picture to 16-bit planar RGB, by the file's matrix tag or else the size rule, and
 * averages each patch's sample area. shown_colours checks that a source reads back as drawn before
 * a test compares an export with it. Failures go through gtest's ADD_FAILURE with an empty result
 * instead of throwing.
 */
#include "colour_patches.h"

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/progress_recorder.h"
#include "support/temp_dir.h"
#include "tools/process.h"
#include "video/lut_export.h"
#include "video/transcode_video_export.h"
#include "video_test_support.h"

namespace fs = std::filesystem;

namespace colour_testing {
namespace {

// The tags of a source in BT.709 or in BT.601 (whose primaries and transfer ffmpeg also names
// "smpte170m"), in the source's range.
std::string tag_name(const Source& source) { return source.matrix == "smpte170m" ? "smpte170m" : "bt709"; }

// The filters that make the source's pictures from the patches, and the output options that tag
// them as the source tags itself.
std::string source_filters(const Source& source) {
  // An empty matrix marks an RGB source: only the pixel format is set, with no YUV conversion and
  // no tags.
  if (source.matrix.empty()) return fmt::format("format={}", source.pixel_format);
  // The scaler writes the drawn RGB in the source's matrix and range; setparams then stamps the
  // frames with all four tags or with primaries and transfer only, and Tags::none leaves them
  // unmarked.
  std::string filters = fmt::format("scale=out_color_matrix={0}:out_range={1},format={2}", source.matrix,
                                    source.range, source.pixel_format);
  if (source.tags == Tags::all)
    filters += fmt::format(",setparams=color_primaries={0}:color_trc={0}:colorspace={0}:range={1}", tag_name(source),
                           source.range);
  if (source.tags == Tags::primaries_and_transfer)
    filters += fmt::format(",setparams=color_primaries={0}:color_trc={0}", tag_name(source));
  return filters;
}
// Stream tags matching those in the frames; "+write_colr" has the mov/mp4 muxer write the colour
// atom so the tags survive in the file.
std::vector<std::string> source_tags(const Source& source) {
  switch (source.tags) {
    case Tags::all:
      return {"-color_primaries", tag_name(source), "-color_trc", tag_name(source), "-colorspace", tag_name(source),
              "-color_range", std::string(source.range), "-movflags", "+write_colr"};
    case Tags::primaries_and_transfer:
      return {"-color_primaries", tag_name(source), "-color_trc", tag_name(source), "-movflags", "+write_colr"};
    case Tags::none:
      return {};
  }
  // Reached only by a Tags value outside the three cases.
  return {};
}

// How a player turns the file's pictures into RGB: by the matrix tag where there is one (ffmpeg's
// own conversion), else by the matrix players take for the picture's size, BT.709 when it is
// larger than SD (width 1280 or more, or height above 576). RGB pictures need no matrix.
std::string players_conversion(const nlohmann::json& video) {
  // ffprobe says "unknown" for an untagged matrix, which counts as no tag.
  std::string tag = video.value("color_space", "");
  std::string pixel_format = video.value("pix_fmt", "");
  bool rgb = pixel_format.starts_with("rgb") || pixel_format.starts_with("gbr") || pixel_format.starts_with("bgr");
  // RGB needs no matrix and a known tag is honoured by ffmpeg's own conversion, so only the output
  // format is named.
  if (rgb || (!tag.empty() && tag != "unknown")) return "format=gbrp16le";
  // Size rule: 1279×577 is HD by its height (above 576) and reads as BT.709, while 1024×576 stays
  // SD and reads as BT.601.
  bool hd = video.value("width", 0) >= 1280 || video.value("height", 0) > 576;
  return fmt::format("scale=in_color_matrix={},format=gbrp16le", hd ? "bt709" : "bt601");
}

// Maps "unknown" to empty so that an absent and an unknown tag compare alike.
std::string stream_text(const nlohmann::json& video, const char* key) {
  std::string text = video.value(key, "");
  return text == "unknown" ? "" : text;
}

// Runs a command's job as the command layer does.
fs::path run_job(Result<commands::Job> job, const fs::path& output) {
  // A failed check is recorded, and an empty path returned.
  if (!job) {
    ADD_FAILURE() << job.error();
    return {};
  }
  auto answer = (*job)();
  if (!answer) ADD_FAILURE() << answer.error();
  // Returns the output path even when the job failed; the failure is already recorded, and callers
  // stop on HasFailure.
  return output;
}

}  // namespace

// A near-lossless quality (crf 10) keeps encoding error well under kTolerance.
const std::vector<std::string> kH264Encoder = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "10"};

// Width 1024 is below 1280 and height 576 is not above 576, so the size rule reads it as SD,
// matching its bt601 matrix.
const Source kUntaggedWideSd{"untagged_1024x576", "source.mp4", "yuv420p", "tv", kH264Encoder, 1024, 576,
                             "bt601", Tags::none};
const Source kUntaggedHdByHeight{"untagged_1279x577", "source.mp4", "yuv444p", "tv", kH264Encoder, 1279, 577,
                                 "bt709", Tags::none};
// rgb24 in qtrle stores RGB directly; the empty matrix selects the plain format filter.
const Source kRgbNtsc{"qtrle_rgb24_720x480", "source.mov", "rgb24", "pc", {"-c:v", "qtrle"}, 720, 480, "",
                      Tags::none};
// yuvj420p is full range, hence "pc".
const Source kMjpegHd{"mjpeg_1920x1080", "source.mov", "yuvj420p", "pc", {"-c:v", "mjpeg", "-q:v", "2"}, 1920, 1080,
                      "bt601", Tags::none};

fs::path make_source(const fs::path& folder, const Source& source, Patches patches) {
  std::string frame;
  // One packed RGB24 picture: three bytes per pixel.
  frame.reserve(size_t(source.width) * source.height * 3);
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x)
      for (uint8_t value : patches[x * patches.size() / source.width].rgb) frame.push_back(static_cast<char>(value));
  // Pictures larger than 320×180 get two frames, smaller ones three.
  int frames = source.width * source.height > 320 * 180 ? 2 : 3;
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
  args.push_back(file.string());
  // Input options come first, then the filters, encoder and tags, and the output path last, as
  // ffmpeg reads them.
  testing_support::run_ffmpeg(args);
  // The raw frames are needed only as ffmpeg's input.
  fs::remove(raw);
  return file;
}

// Each area is centred in its patch column, half a patch wide and the middle fifth of the height.
// For 1024×576 and 8 patches, patch 0 has centre 64 and half width 32, giving x 32 to 96 and y 230
// to 345.
std::vector<SampleArea> sample_areas(int width, int height, size_t patch_count) {
  int count = static_cast<int>(patch_count);
  std::vector<SampleArea> areas;
  for (int patch = 0; patch < count; ++patch) {
    int centre_x = (2 * patch + 1) * width / (2 * count);
    int half_width = width / (4 * count);
    areas.push_back({centre_x - half_width, height * 2 / 5, centre_x + half_width, height * 3 / 5});
  }
  return areas;
}

std::vector<Rgb> patch_colours(const fs::path& movie, size_t patch_count) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  int width = video.value("width", 0);
  int height = video.value("height", 0);
  // Decodes only the first picture, to raw gbrp16le on standard output.
  auto outcome = process::run_captured({"ffmpeg",
                                        {"-v", "error", "-i", movie.string(), "-frames:v", "1", "-vf",
                                         players_conversion(video), "-f", "rawvideo", "-"}});
  size_t plane = size_t(width) * height;
  // gbrp16le has three planes of two bytes per pixel; any other size means the decode failed or
  // the dimensions differ from the probe.
  if (!outcome || outcome->code != 0 || outcome->out.size() != plane * 3 * 2) {
    ADD_FAILURE() << "cannot decode " << movie << (outcome ? outcome->err : outcome.error());
    return {};
  }
  // memcpy reads each 16-bit sample without needing an aligned pointer into the string.
  auto sample = [&](size_t index) {
    uint16_t value;
    std::memcpy(&value, outcome->out.data() + index * 2, 2);
    return double(value);
  };
  std::vector<Rgb> colours;
  for (const SampleArea& area : sample_areas(width, height, patch_count)) {
    Rgb sum{};
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        size_t at = size_t(y) * width + x;
        // gbrp: the planes are green, blue, red.
        sum[0] += sample(2 * plane + at);
        sum[1] += sample(at);
        sum[2] += sample(plane + at);
        ++count;
      }
    }
    // Dividing by 257 maps 16-bit levels to 8-bit ones, since 255 × 257 = 65535.
    colours.push_back({sum[0] / count / 257, sum[1] / count / 257, sum[2] / count / 257});
  }
  return colours;
}

std::vector<Rgb> drawn_colours(Patches patches) {
  std::vector<Rgb> colours;
  for (const Patch& patch : patches) colours.push_back({double(patch.rgb[0]), double(patch.rgb[1]), double(patch.rgb[2])});
  return colours;
}

// Guards the test itself: a source that does not read back as drawn would make every later
// comparison meaningless.
std::vector<Rgb> shown_colours(const fs::path& source, Patches patches) {
  std::vector<Rgb> shown = patch_colours(source, patches.size());
  SCOPED_TRACE("the source as drawn");
  expect_colours_near(shown, drawn_colours(patches), patches);
  return shown;
}

// ASSERT in a void function returns at once, so a length mismatch skips the per-patch comparisons
// that would index out of range.
void expect_colours_near(const std::vector<Rgb>& got, const std::vector<Rgb>& want, Patches patches) {
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), patches.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (size_t channel = 0; channel < 3; ++channel) {
      // "RGB"[channel] picks the letter naming the channel.
      EXPECT_NEAR(got[i][channel], want[i][channel], kTolerance)
          << patches[i].name << ", channel " << "RGB"[channel] << fmt::format(
                 ": got ({:.1f}, {:.1f}, {:.1f}), want ({:.1f}, {:.1f}, {:.1f})", got[i][0], got[i][1], got[i][2],
                 want[i][0], want[i][1], want[i][2]);
    }
  }
}

// The range must be named, and primaries and transfer must fit the matrix; a matrix that is
// neither BT.709 nor BT.601 fails outright.
void expect_colours_named_whole(const fs::path& movie) {
  nlohmann::json video = video_testing::first_stream(video_testing::probe_file(movie), "video");
  std::string primaries = stream_text(video, "color_primaries");
  std::string transfer = stream_text(video, "color_transfer");
  std::string matrix = stream_text(video, "color_space");
  SCOPED_TRACE(fmt::format("primaries \"{}\", transfer \"{}\", matrix \"{}\"", primaries, transfer, matrix));
  EXPECT_NE(stream_text(video, "color_range"), "");
  if (matrix == "bt709") {
    EXPECT_EQ(primaries, "bt709");
    EXPECT_EQ(transfer, "bt709");
  } else if (matrix == "smpte170m" || matrix == "bt470bg") {
    EXPECT_TRUE(primaries == "smpte170m" || primaries == "bt470bg");
    EXPECT_EQ(transfer, "smpte170m");
  } else {
    ADD_FAILURE() << "a matrix of neither BT.709 nor BT.601";
  }
}

// Red varies fastest, then green, then blue, the order .cube entries are listed; size 2 gives
// eight corner entries from 0 to 1.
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

// Passed to cube() to build a LUT that leaves every colour as it is.
Rgb identity(const Rgb& rgb) { return rgb; }

// Fixed bitrate preset, engine and stabilisation settings; only input, output, LUT, codec,
// resolution and container vary between tests.
ApplyLutExportArgs lut_request(const fs::path& input, const fs::path& output, const fs::path& lut,
                               std::string_view codec, std::string_view resolution, std::string_view container) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input.string(),
          .output_path = output.string(),
          .lut_path = lut.string(),
          .bitrate_preset = "minima",
          .container_format = std::string(container),
          .video_codec = std::string(codec),
          .resolution_preset = std::string(resolution),
          .export_engine = "ffmpeg",
          .stabilize_engine = "vidstab",
          .stabilize_smoothing = 40,
          .stabilize_shakiness = 7,
          .stabilize_zoom = 4};
}

TranscodeVideoExportArgs transcode_request(const fs::path& input, const fs::path& output, std::string_view codec,
                                           std::string_view resolution, std::string_view container) {
  return {.ffmpeg_path = "/usr/bin/ffmpeg",
          .ffprobe_path = "/usr/bin/ffprobe",
          .input_path = input.string(),
          .output_path = output.string(),
          .bitrate_preset = "minima",
          .container_format = std::string(container),
          .video_codec = std::string(codec),
          .resolution_preset = std::string(resolution),
          .stabilize_engine = "vidstab"};
}

// The recorder lives only for the run; its events are not checked here.
fs::path export_with_lut(const ApplyLutExportArgs& request) {
  testing_support::ProgressRecorder log;
  return run_job(lut_export::apply_lut_export(log.app(), request), request.output_path);
}

fs::path transcode(const TranscodeVideoExportArgs& request) {
  testing_support::ProgressRecorder log;
  return run_job(transcode_video_export::transcode_video_export(log.app(), request), request.output_path);
}

}  // namespace colour_testing
