/*
 * Checks the pure builders in video_export that assemble ffmpeg arguments for LUT and web exports.
 * The filter chains take the source into 16-bit RGB, apply the 3D LUT, optionally sharpen, convert
 * to BT.709 limited-range YUV, then scale or crop and set the output layout. The argument lists
 * cover encoders (VideoToolbox and software), audio, colour tags, stream maps and muxers. The
 * expected chains are built from the shared pieces kIntoRgb, out_of_rgb and kSetparams, so a
 * change to one conversion step shows in every chain. Only the encoder probe test runs a real
 * ffmpeg from PATH.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "video/video_export.h"

using video_export::ArgList;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Tags every frame as BT.709 primaries, transfer and matrix with limited (tv) range.
// frame_tags_filter(kBt709Limited) must produce exactly this string, and out_of_rgb ends each
// conversion with it.
const std::string kSetparams =
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv";
// Fits the picture inside 1920x1080, keeping its aspect and rounding each side down to an even
// number. The web and fhd_1080 presets share this box.
const std::string kScale1080 =
    "scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_by=2";

// Every colour conversion is its own piece: into 16-bit RGB for the LUT, one step out into
// BT.709 limited-range YUV of the output's layout, then the preset's scaling in that YUV.
const std::string kIntoRgb = "scale=in_color_matrix=auto,format=gbrp16le";
std::string out_of_rgb(const std::string& pixel_format) {
  return "scale=in_range=full:out_color_matrix=bt709:out_range=tv,format=" + pixel_format + "," + kSetparams;
}

// The output layout follows the flags. The web form is always yuv420p. Hardware without main42210
// gives p010le, while hardware with it, or any software form, gives yuv422p10le. Every chain still
// ends in an explicit format= of that layout after out_of_rgb, and a preset's scaling sits between
// the two.
TEST(LutExportVideoFilter, ChainsForEveryFormAndPreset) {
  // sharpen is the raw 0–255 amount, and main42210 is passed through as the last flag; the
  // expected chain shows which layout each combination yields.
  struct Case {
    bool hardware;
    uint8_t sharpen;
    std::string resolution;
    bool main42210;
    std::string chain;
  };
  // The path reaches the builder already quoted, and it appears verbatim as lut3d's file option
  // with tetrahedral interpolation.
  const std::string lut = "lut3d=file='/l.cube':interp=tetrahedral";
  const std::string in = kIntoRgb + "," + lut;
  const Case cases[] = {
      // The web form ignores the hardware flags and ends in 8-bit 4:2:0.
      {false, 0, "web", false, in + "," + out_of_rgb("yuv420p") + "," + kScale1080 + ",fps=30,format=yuv420p"},
      {true, 0, "web", true, in + "," + out_of_rgb("yuv420p") + "," + kScale1080 + ",fps=30,format=yuv420p"},
      {true, 0, "original", false, in + "," + out_of_rgb("p010le") + ",format=p010le"},
      {true, 0, "original", true, in + "," + out_of_rgb("yuv422p10le") + ",format=yuv422p10le"},
      {false, 0, "original", false, in + "," + out_of_rgb("yuv422p10le") + ",format=yuv422p10le"},
      {false, 0, "fhd_1080", false,
       in + "," + out_of_rgb("yuv422p10le") + "," + kScale1080 + ",format=yuv422p10le"},
      // Sharpening works on the LUT's RGB.
      {false, 50, "hd_720", false,
       in + ",cas=0.040," + out_of_rgb("yuv422p10le") +
           ",scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,"
           "format=yuv422p10le"},
      // Preset names are exact: "Web" is not the web form and scales nothing.
      {false, 0, "Web", false, in + "," + out_of_rgb("yuv422p10le") + ",format=yuv422p10le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution + (c.hardware ? " hardware" : " software"));
    // The five-argument call gives no source size and no matrix, so the chain has no crop and
    // reads the input by in_color_matrix=auto.
    EXPECT_EQ(video_export::lut_export_video_filter("'/l.cube'", c.hardware, c.sharpen,
                                                    c.resolution, c.main42210),
              c.chain);
  }
}

// source_matrix turns ffprobe's color_space tag into the scaler's in_color_matrix name. bt470bg
// becomes bt470, and both BT.2020 forms become bt2020. Unknown or upper-case tags fall back to
// auto, and an absent tag is settled by the stored size.
TEST(LutExportVideoFilter, ReadsTheSourceByItsOwnMatrix) {
  using media_probe::MediaDimensions;
  struct Case {
    std::optional<std::string> color_space;
    std::optional<MediaDimensions> stored_size;
    std::string matrix;
  };
  // The SD limit is tested on its edges. A width of 1280 makes a picture HD even at height 100,
  // and a height of 577 does so even at width 100. 1279x576 is under both limits, so it is read as
  // smpte170m.
  const Case cases[] = {
      {"bt709", MediaDimensions{320, 180}, "bt709"},
      {"bt470bg", MediaDimensions{720, 576}, "bt470"},
      {"smpte170m", MediaDimensions{1920, 1080}, "smpte170m"},  // the tag stands, whatever the size
      {"smpte240m", std::nullopt, "smpte240m"},
      {"fcc", std::nullopt, "fcc"},
      {"bt2020nc", MediaDimensions{3840, 2160}, "bt2020"},
      {"bt2020c", std::nullopt, "bt2020"},
      // No matrix the scaler knows: ffmpeg goes by the picture's own tag.
      {"gbr", MediaDimensions{1920, 1080}, "auto"},
      {"ycgco", MediaDimensions{1920, 1080}, "auto"},
      {"BT709", MediaDimensions{1920, 1080}, "auto"},
      // No tag: as players read it, BT.709 above SD (a width of 1280 or more, or a height above
      // 576) and BT.601 up to it; ffmpeg's own reading where the size is not known.
      {std::nullopt, MediaDimensions{1280, 720}, "bt709"},
      {std::nullopt, MediaDimensions{1280, 100}, "bt709"},
      {std::nullopt, MediaDimensions{100, 577}, "bt709"},
      {std::nullopt, MediaDimensions{1279, 576}, "smpte170m"},
      {std::nullopt, MediaDimensions{720, 480}, "smpte170m"},
      {std::nullopt, std::nullopt, "auto"},
  };
  for (const Case& c : cases) {
    // value_or and the "-" keep the trace printable when the tag or size is absent.
    SCOPED_TRACE(fmt::format("{} {}", c.color_space.value_or("(none)"),
                             c.stored_size ? fmt::format("{}x{}", c.stored_size->width, c.stored_size->height) : "-"));
    // Only the size and tag vary; the pixel format stays yuv420p so no case is taken for an RGB
    // source.
    media_probe::PictureFacts source{.stored_size = c.stored_size, .pixel_format = "yuv420p",
                                     .color_space = c.color_space};
    EXPECT_EQ(video_export::source_matrix(source), c.matrix);
  }
  // Only the matrix is written: each picture brings its range along.
  EXPECT_EQ(video_export::lut_input_rgb_filter("bt470"), "scale=in_color_matrix=bt470,format=gbrp16le");
  // The seventh argument replaces auto in the input step, and the sixth, nullopt, keeps the chain
  // free of a crop.
  EXPECT_EQ(video_export::lut_export_video_filter("'/l.cube'", false, 0, "original", false, std::nullopt, "bt470"),
            "scale=in_color_matrix=bt470,format=gbrp16le,lut3d=file='/l.cube':interp=tetrahedral," +
                out_of_rgb("yuv422p10le") + ",format=yuv422p10le");
}

// Whether players take an output for HD: a preset's box always makes it so; at "original" the
// source as shown, less the column or row that the odd-size crop of the layout drops.
TEST(OutputColours, PlayersJudgeTheOutputBySizeAsTheyDoTheSource) {
  using media_probe::MediaDimensions;
  // source is the size as shown, and chroma is the output layout, which decides which odd side the
  // crop drops before sizes are compared.
  struct Case {
    std::string_view resolution;
    MediaDimensions source;
    video_export::ChromaSubsampling chroma;
    bool hd;
  };
  // A preset box counts as HD whatever the source. At "original", 1279x577 in 4:2:0 is cropped to
  // 1278x576, which is SD. In 4:2:2 only the width is cropped, to 1278x577, and a height above 576
  // is HD. 1281x100 in 4:2:0 becomes 1280x100, which is HD by width. "Web" is no preset, so
  // 720x480 is judged by size and is SD.
  const Case cases[] = {
      {"hd_720", {320, 180}, video_export::kChroma420, true},
      {"web", {100, 1000}, video_export::kChroma420, true},
      {"uhd_4k", {720, 480}, video_export::kChroma422, true},
      {"original", {720, 576}, video_export::kChroma420, false},
      {"original", {1280, 100}, video_export::kChroma420, true},
      {"original", {1279, 720}, video_export::kChroma420, true},
      // 577 rows lose one in 4:2:0, not in 4:2:2; 1281 columns keep 1280.
      {"original", {1279, 577}, video_export::kChroma420, false},
      {"original", {1279, 577}, video_export::kChroma422, true},
      {"original", {1281, 100}, video_export::kChroma420, true},
      {"Web", {720, 480}, video_export::kChroma420, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{}", c.resolution, c.source.width, c.source.height));
    EXPECT_EQ(video_export::output_read_as_hd(c.resolution, c.source, c.chroma), c.hd);
  }
}

// What goes with a matrix tag that comes alone, and the tags as the pictures carry them.
TEST(OutputColours, AMatrixAloneIsCompletedAndTagsReachThePictures) {
  // companions holds the primaries and transfer expected to complete a matrix tag seen alone, or
  // nullopt where nothing is filled in.
  struct Case {
    std::string_view matrix;
    std::optional<std::pair<std::string_view, std::string_view>> companions;
  };
  // bt470bg is completed with smpte170m primaries and transfer, like smpte170m itself. bt2020nc
  // and gbr get no companions.
  const Case cases[] = {
      {"bt709", std::pair{"bt709", "bt709"}},
      {"smpte170m", std::pair{"smpte170m", "smpte170m"}},
      {"bt470bg", std::pair{"smpte170m", "smpte170m"}},
      {"bt2020nc", std::nullopt},
      {"gbr", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    auto companions = video_export::primaries_and_transfer_of(c.matrix);
    // ASSERT rather than EXPECT, so that companions is dereferenced below only when both sides
    // agree that a value exists.
    ASSERT_EQ(companions.has_value(), c.companions.has_value());
    if (c.companions) {
      EXPECT_EQ(companions->primaries, c.companions->first);
      EXPECT_EQ(companions->transfer, c.companions->second);
    }
  }
  // frame_tags_filter writes only the fields that are set, in the order primaries, transfer,
  // matrix, range. It uses setparams' key names color_primaries, color_trc, colorspace and range.
  EXPECT_EQ(video_export::frame_tags_filter(video_export::kBt709Limited), kSetparams);
  EXPECT_EQ(video_export::frame_tags_filter({.color_primaries = "smpte170m", .color_transfer = "smpte170m"}),
            "setparams=color_primaries=smpte170m:color_trc=smpte170m");
  EXPECT_EQ(video_export::frame_tags_filter({.color_space = "bt709", .color_range = "tv"}),
            "setparams=colorspace=bt709:range=tv");
  // Through 16-bit RGB: the scaler's direct step between two YUV matrices misses by levels.
  EXPECT_EQ(video_export::yuv_to_bt709_filter("smpte170m", "yuv420p"),
            "scale=in_color_matrix=smpte170m,format=gbrp16le,"
            "scale=in_range=full:out_color_matrix=bt709:out_range=tv,format=yuv420p");
}

// Packed and planar RGB of any depth or byte order, padded and alpha forms, and the palette format
// pal8 all count as RGB. Planar and semi-planar YUV, packed YUV, grey, grey with alpha, monochrome
// and the empty name do not.
TEST(SourceColours, RgbPixelFormatsAreToldFromYuvAndGreyOnes) {
  for (std::string_view rgb : {"rgb24", "bgr24", "argb", "rgba", "bgra", "0rgb", "rgb0", "gbrp", "gbrp10le",
                               "gbrap16le", "rgb48be", "rgb555be", "x2rgb10le", "pal8"}) {
    EXPECT_TRUE(video_export::is_rgb_pixel_format(rgb)) << rgb;
  }
  for (std::string_view other : {"yuv420p", "yuvj420p", "yuv422p10le", "yuva444p12le", "nv12", "p010le", "uyvy422",
                                 "v210", "gray", "gray10le", "ya8", "monow", ""}) {
    EXPECT_FALSE(video_export::is_rgb_pixel_format(other)) << other;
  }
}

// The strength matches 0.0008 per step up to 100. 50 gives 0.040, and 1 gives 0.0008, printed as
// 0.001 with three decimals. Any amount above 100, up to 255, stays at 0.080.
TEST(LutExportVideoFilter, SharpenStrengthHasThreeDecimalsAndStopsAtOneHundred) {
  struct Case {
    uint8_t amount;
    std::string piece;
  };
  const Case cases[] = {{1, "cas=0.001"}, {50, "cas=0.040"}, {100, "cas=0.080"}, {255, "cas=0.080"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.amount});
    EXPECT_EQ(video_export::sharpen_filter(c.amount), c.piece);
  }
  // An amount of 0 adds no cas step at all.
  EXPECT_EQ(video_export::lut_export_video_filter("'l'", false, 0, "original", false)
                .find("cas="),
            std::string::npos);
}

TEST(LutExportVideoFilter, CropsAnOddSizeOnlyWhereTheOutputsChromaLayoutNeedsIt) {
  const std::string lut = "lut3d=file='/l.cube':interp=tetrahedral";
  // body is for the 4:2:2 layout of the software and main42210 forms; body_420 is for
  // VideoToolbox's p010le.
  const std::string body = kIntoRgb + "," + lut + "," + out_of_rgb("yuv422p10le");
  const std::string body_420 = kIntoRgb + "," + lut + "," + out_of_rgb("p010le");
  struct Case {
    media_probe::MediaDimensions size;
    bool hardware;
    bool main42210;
    std::string resolution;
    std::string chain;
  };
  // 1919x1079 in 4:2:2 loses one column (trunc(1919/2)*2 = 1918), and in 4:2:0 it loses a column
  // and a row. The crop sits after the colour conversion and before the final format. A scaling
  // preset replaces the crop, since force_divisible_by=2 already gives even sides, while the web
  // form keeps its 4:2:0 chain unchanged.
  const Case cases[] = {
      // 4:2:2 halves the width only: an odd height stays.
      {{1919, 1079}, false, false, "original", body + ",crop=trunc(iw/2)*2:ih:0:0,format=yuv422p10le"},
      {{1920, 1079}, false, false, "original", body + ",format=yuv422p10le"},
      {{1919, 1079}, true, true, "original", body + ",crop=trunc(iw/2)*2:ih:0:0,format=yuv422p10le"},
      // VideoToolbox without main42210 writes 4:2:0: both sides.
      {{1919, 1079}, true, false, "original", body_420 + ",crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=p010le"},
      {{1920, 1079}, true, false, "original", body_420 + ",crop=iw:trunc(ih/2)*2:0:0,format=p010le"},
      // A preset that scales nothing crops too; the scaling presets come out even anyway.
      {{1919, 1080}, false, false, "Web", body + ",crop=trunc(iw/2)*2:ih:0:0,format=yuv422p10le"},
      {{1919, 1079}, false, false, "hd_720",
       body + ",scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv422p10le"},
      {{1919, 1079}, false, false, "web",
       kIntoRgb + "," + lut + "," + out_of_rgb("yuv420p") + "," + kScale1080 + ",fps=30,format=yuv420p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution + " " + std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                 (c.hardware ? " hardware" : " software"));
    // The sixth argument is the source size; with it, lut_export_video_filter can choose a crop.
    EXPECT_EQ(video_export::lut_export_video_filter("'/l.cube'", c.hardware, 0, c.resolution, c.main42210, c.size),
              c.chain);
  }
  // An even size, or none known, leaves the chain as it always was.
  for (bool hardware : {false, true}) {
    for (const char* resolution : {"original", "web", "fhd_1080"}) {
      SCOPED_TRACE(resolution);
      std::string unsized = video_export::lut_export_video_filter("'/l.cube'", hardware, 50, resolution, false);
      EXPECT_EQ(video_export::lut_export_video_filter("'/l.cube'", hardware, 50, resolution, false,
                                                      media_probe::MediaDimensions{1920, 1080}),
                unsized);
      EXPECT_EQ(unsized.find("crop="), std::string::npos);
    }
  }
}

// frame_size_filter_chain returns the preset's scale chain where one exists, and otherwise the
// odd-size crop for the layout. It returns nullopt for an even size or an unknown size.
TEST(FrameSizeFilterChain, ScalesByThePresetOrCropsTheOddSidesTheLayoutHalves) {
  using video_export::kChroma420;
  using video_export::kChroma422;
  struct Case {
    media_probe::MediaDimensions size;
    video_export::ChromaSubsampling chroma;
    std::optional<std::string> crop;
  };
  // Each odd side the layout halves becomes trunc(side/2)*2, and each other side stays iw or ih.
  // 4:2:2 halves only the width, so an odd height alone needs no crop.
  const Case cases[] = {
      {{1920, 1080}, kChroma420, std::nullopt},
      {{1919, 1080}, kChroma422, "crop=trunc(iw/2)*2:ih:0:0"},
      {{1920, 1079}, kChroma422, std::nullopt},
      {{1919, 1079}, kChroma422, "crop=trunc(iw/2)*2:ih:0:0"},
      {{1919, 1080}, kChroma420, "crop=trunc(iw/2)*2:ih:0:0"},
      {{1920, 1079}, kChroma420, "crop=iw:trunc(ih/2)*2:0:0"},
      {{1919, 1079}, kChroma420, "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    EXPECT_EQ(video_export::odd_size_crop_filter(c.size, c.chroma), c.crop);
    // At "original", frame_size_filter_chain gives exactly odd_size_crop_filter's answer.
    EXPECT_EQ(video_export::frame_size_filter_chain("original", c.size, c.chroma), c.crop);
    // A scaling preset ignores size and layout and returns its own chain.
    EXPECT_EQ(video_export::frame_size_filter_chain("hd_720", c.size, c.chroma),
              video_export::resolution_video_filter_chain("hd_720"));
  }
  EXPECT_EQ(video_export::frame_size_filter_chain("original", std::nullopt, kChroma420), std::nullopt);
}

// Only four lower-case names are known. web adds fps=30 to the 1080 box, and any other name,
// including "original" and the empty string, gives nullopt.
TEST(ResolutionVideoFilterChain, KnowsFourPresetsExactly) {
  EXPECT_EQ(video_export::resolution_video_filter_chain("web"), kScale1080 + ",fps=30");
  EXPECT_EQ(video_export::resolution_video_filter_chain("fhd_1080"), kScale1080);
  EXPECT_EQ(video_export::resolution_video_filter_chain("uhd_4k"),
            "scale=3840:2160:force_original_aspect_ratio=decrease:force_divisible_by=2");
  EXPECT_EQ(video_export::resolution_video_filter_chain("hd_720"),
            "scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2");
  for (const char* other : {"original", "HD_720", "4k", "Web", ""}) {
    EXPECT_EQ(video_export::resolution_video_filter_chain(other), std::nullopt) << other;
  }
}

// The codec name matches regardless of case ("H264"). maxrate is 1.5 times the rate in whole
// kilobits and bufsize 3 times: 1001 gives 1501 (1501.5 cut down) and 3003. HEVC adds the hvc1 tag
// and main10, or main42210 with an explicit yuv422p10le when the flag is set.
TEST(LutExportEncodeArgs, HardwareForms) {
  EXPECT_THAT(video_export::lut_export_hardware_encode_args("H264", 50000, false),
              ElementsAreArray<std::string>({"-c:v", "h264_videotoolbox", "-profile:v", "high",
                                             "-prio_speed", "0", "-realtime", "0", "-b:v",
                                             "50000k", "-maxrate", "75000k", "-bufsize",
                                             "150000k"}));
  EXPECT_THAT(video_export::lut_export_hardware_encode_args("hevc", 1001, false),
              ElementsAreArray<std::string>({"-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
                                             "-profile:v", "main10", "-prio_speed", "0",
                                             "-realtime", "0", "-b:v", "1001k", "-maxrate",
                                             "1501k", "-bufsize", "3003k"}));
  EXPECT_THAT(video_export::lut_export_hardware_encode_args("hevc", 1000, true),
              ElementsAreArray<std::string>({"-c:v", "hevc_videotoolbox", "-tag:v", "hvc1",
                                             "-profile:v", "main42210", "-prio_speed", "0",
                                             "-realtime", "0", "-pix_fmt", "yuv422p10le", "-b:v",
                                             "1000k", "-maxrate", "1500k", "-bufsize", "3000k"}));
}

// maxrate stops at 2147483647 and bufsize at 4294967295. With 2,000,000,000, the 1.5x rate (3e9)
// passes the first cap and the 3x rate (6e9) passes the second. -b:v is written as given, even at
// the uint32 maximum.
TEST(LutExportEncodeArgs, VideoToolboxRatesSaturate) {
  EXPECT_THAT(video_export::videotoolbox_bitrate_kbps_args(2'000'000'000),
              ElementsAreArray<std::string>({"-b:v", "2000000000k", "-maxrate", "2147483647k",
                                             "-bufsize", "4294967295k"}));
  EXPECT_THAT(video_export::videotoolbox_bitrate_kbps_args(std::numeric_limits<uint32_t>::max()),
              ElementsAreArray<std::string>({"-b:v", "4294967295k", "-maxrate", "2147483647k",
                                             "-bufsize", "4294967295k"}));
}

// The preset name picks the encoder settings. "archivo" uses slow with CRF 14 and no bitrate. The
// others use a bitrate in whole megabits, with an equal maxrate and a doubled bufsize. h264 in any
// case maps to libx264, and hevc or x265 to libx265 with hvc1 and per-preset x265-params. Every
// software form writes 10-bit 4:2:2.
TEST(LutExportEncodeArgs, SoftwareForms) {
  struct Case {
    std::string codec, preset;
    uint32_t kbps;
    ArgList args;
  };
  const Case cases[] = {
      {"h264", "media", 35000,
       {"-c:v", "libx264", "-profile:v", "high422", "-pix_fmt", "yuv422p10le", "-preset", "medium",
        "-threads", "0", "-b:v", "35M", "-maxrate", "35M", "-bufsize", "70M"}},
      {"H264", "archivo", 50000,
       {"-c:v", "libx264", "-profile:v", "high422", "-pix_fmt", "yuv422p10le", "-preset", "slow",
        "-threads", "0", "-crf", "14"}},
      {"hevc", "archivo", 50000,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-profile:v", "main422-10", "-pix_fmt",
        "yuv422p10le", "-preset", "slow", "-threads", "0", "-crf", "14", "-x265-params",
        "aq-mode=3:psy-rd=2.0:ref=5:bframes=3:log-level=error"}},
      {"hevc", "minima", 8000,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-profile:v", "main422-10", "-pix_fmt",
        "yuv422p10le", "-preset", "fast", "-threads", "0", "-b:v", "8M", "-maxrate", "8M",
        "-bufsize", "16M", "-x265-params", "aq-mode=2:ref=2:bframes=2:log-level=error"}},
      // Kilobits round down to whole megabits.
      {"x265", "alta", 80999,
       {"-c:v", "libx265", "-tag:v", "hvc1", "-profile:v", "main422-10", "-pix_fmt",
        "yuv422p10le", "-preset", "medium", "-threads", "0", "-b:v", "80M", "-maxrate", "80M",
        "-bufsize", "160M", "-x265-params", "aq-mode=3:ref=3:bframes=3:log-level=error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec + " " + c.preset);
    EXPECT_THAT(video_export::lut_export_software_encode_args(c.codec, c.preset, c.kbps),
                ElementsAreArray(c.args));
  }
}

// Both web forms use a 5M rate with a 10M buffer. The VideoToolbox form asks for constant bitrate,
// and the software form targets 8-bit 4:2:0 at level 4.0 for easy decoding.
TEST(WebEncodeArgs, VideoToolboxAndSoftwareForms) {
  EXPECT_THAT(video_export::web_video_encode_args_for(true),
              ElementsAreArray<std::string>({"-c:v", "h264_videotoolbox", "-profile:v", "high",
                                             "-prio_speed", "1", "-b:v", "5M", "-maxrate", "5M",
                                             "-bufsize", "10M", "-constant_bit_rate", "1"}));
  EXPECT_THAT(video_export::web_video_encode_args_for(false),
              ElementsAreArray<std::string>({"-c:v", "libx264", "-preset", "fast", "-tune",
                                             "fastdecode", "-profile:v", "high", "-level", "4.0",
                                             "-pix_fmt", "yuv420p", "-b:v", "5M", "-maxrate",
                                             "5M", "-bufsize", "10M"}));
  EXPECT_THAT(video_export::web_audio_encode_args(),
              ElementsAreArray<std::string>({"-c:a", "aac", "-b:a", "128k", "-ar", "48000"}));
}

// "MOV" gives 16-bit big-endian PCM, and mp4, mkv and the empty string give AAC at 320k. Every
// form resamples to 48 kHz.
TEST(LutExportAudioArgs, PcmInMovAacElsewhere) {
  EXPECT_THAT(video_export::lut_export_audio_args("MOV"),
              ElementsAreArray<std::string>({"-c:a", "pcm_s16be", "-ar", "48000"}));
  for (const char* other : {"mp4", "mkv", ""}) {
    SCOPED_TRACE(other);
    EXPECT_THAT(video_export::lut_export_audio_args(other),
                ElementsAreArray<std::string>({"-c:a", "aac", "-b:a", "320k", "-ar", "48000"}));
  }
}

// Every codec gets the same four BT.709 limited-range tags. "hevc" also gets the hevc_metadata
// bitstream filter, which writes those values into the stream's own headers; "AVC" gets none.
TEST(ColorArgs, Bt709TagsAndTheHevcBitstreamFilter) {
  const ArgList tags = {"-color_primaries", "bt709", "-color_trc", "bt709",
                        "-colorspace",      "bt709", "-color_range", "tv"};
  EXPECT_THAT(video_export::lut_export_color_output_tags("AVC"), ElementsAreArray(tags));
  ArgList hevc = tags;
  // The codes the bitstream filter takes for BT.709 and limited range.
  hevc.insert(hevc.end(), {"-bsf:v",
                           "hevc_metadata=colour_primaries=1:transfer_characteristics=1:"
                           "matrix_coefficients=1:video_full_range_flag=0"});
  EXPECT_THAT(video_export::lut_export_color_output_tags("hevc"), ElementsAreArray(hevc));
}

// color_metadata_output_args writes only the tags present, in the order primaries, transfer,
// matrix, range. "full" becomes pc and "pc" stays pc, while every other range word becomes tv. The
// BT.470 transfers are renamed gamma28 and gamma22.
TEST(ColorArgs, SourceTagsPassOnlyWhenPresent) {
  struct Case {
    // StreamColorTags takes primaries, transfer, matrix and range in that positional order.
    media_probe::StreamColorTags tags;
    ArgList args;
  };
  const Case cases[] = {
      {{}, {}},
      {{"bt2020", "arib-std-b67", "bt2020nc", "tv"},
       {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
        "-color_range", "tv"}},
      {{std::nullopt, "bt709", std::nullopt, "full"}, {"-color_trc", "bt709", "-color_range", "pc"}},
      {{.color_range = "pc"}, {"-color_range", "pc"}},
      // The option names BT.470's transfers by their gamma.
      {{"bt470bg", "bt470bg", "bt470bg", std::nullopt},
       {"-color_primaries", "bt470bg", "-color_trc", "gamma28", "-colorspace", "bt470bg"}},
      {{.color_transfer = "bt470m"}, {"-color_trc", "gamma22"}},
      // Only the exact lower-case words mean full range.
      {{.color_range = "FULL"}, {"-color_range", "tv"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(video_export::color_metadata_output_args(c.tags), ElementsAreArray(c.args));
  }
}

// The given stream indices are mapped first as 0:N, then the first video stream, and the first
// audio stream only when the flag is true. The copy arguments cover output streams 0 to n-1, which
// lines them up with those leading maps.
TEST(StreamMaps, TimecodeTracksComeFirstAndAreCopied) {
  const std::vector<uint64_t> indices = {2, 3};
  EXPECT_THAT(video_export::lut_export_stream_maps(indices, true),
              ElementsAreArray<std::string>(
                  {"-map", "0:2", "-map", "0:3", "-map", "0:v:0", "-map", "0:a:0"}));
  EXPECT_THAT(video_export::lut_export_stream_maps({}, false),
              ElementsAreArray<std::string>({"-map", "0:v:0"}));
  EXPECT_THAT(video_export::lut_export_extra_stream_copy_args(2),
              ElementsAreArray<std::string>({"-c:0", "copy", "-c:1", "copy"}));
  EXPECT_TRUE(video_export::lut_export_extra_stream_copy_args(0).empty());
}

// Exactly "MOV" gives the mov muxer, and every other name gives mp4 with faststart. Both write the
// colr atom and a timecode track.
TEST(LutExportMuxerArgs, BothContainersWriteTheColourAtomAndATimecodeTrack) {
  EXPECT_THAT(video_export::lut_export_muxer_args("MOV"),
              ElementsAreArray<std::string>(
                  {"-f", "mov", "-movflags", "+write_colr", "-write_tmcd", "1"}));
  for (const char* other : {"mp4", "mkv", ""}) {
    SCOPED_TRACE(other);
    EXPECT_THAT(video_export::lut_export_muxer_args(other),
                ElementsAreArray<std::string>(
                    {"-f", "mp4", "-movflags", "+faststart+write_colr", "-write_tmcd", "1"}));
  }
}

// Debian's ffmpeg has libx264 but no VideoToolbox: the probes steer to the software forms.
TEST(EncoderProbes, AskTheRealFfmpeg) {
  // These probes run the ffmpeg found on PATH.
  EXPECT_TRUE(video_export::ffmpeg_supports_encoder("ffmpeg", "libx264"));
  EXPECT_FALSE(video_export::ffmpeg_supports_encoder("ffmpeg", "h264_videotoolbox"));
  // A binary that does not exist answers false rather than failing the call.
  EXPECT_FALSE(video_export::ffmpeg_supports_encoder("/nowhere/ffmpeg", "libx264"));
  EXPECT_FALSE(video_export::hevc_videotoolbox_supports_main42210("ffmpeg"));
  // With no VideoToolbox encoder available, hardware is not preferred for this codec and preset.
  EXPECT_FALSE(video_export::lut_export_prefers_hardware("ffmpeg", "hevc", "alta"));

  // With no VideoToolbox available, the probing builder falls back to exactly the software form's
  // arguments.
  EXPECT_THAT(video_export::lut_export_video_encode_args("ffmpeg", "h264", "media", 35000, false),
              ElementsAreArray(video_export::lut_export_software_encode_args("h264", "media", 35000)));
  EXPECT_THAT(video_export::web_video_encode_args("ffmpeg"),
              ElementsAreArray(video_export::web_video_encode_args_for(false)));
}

}  // namespace
