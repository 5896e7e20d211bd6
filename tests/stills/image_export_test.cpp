/*
 * Tests the image export library directly: convert_image_export_with_progress reads a picture,
 * scales it to a preset, encodes it as JPEG, PNG or WebP and reports fixed progress steps through
 * a callback. Reading goes through tiers: first the image library by extension, then sips for
 * extensions only it knows, when it is on PATH, and finally ffmpeg, whose error lines become the
 * message. The tests pin the order of the tiers and their fallbacks, the scaling and quality
 * rules, and the exact error texts. They also check that the output is written whole or not at
 * all, keeping any earlier file and leaving no temporary. PATH and the working folder are
 * process-wide, so the tests that change them put them back before they assert.
 */
#include "stills/image_export.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "stills/image_decode.h"
#include "tools/image_probe.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using image_export::convert_image_export_with_progress;
using stills_testing::convert;
using stills_testing::ffmpeg;
using stills_testing::gradient;
using stills_testing::imagemagick;
using stills_testing::leading_bytes;
using stills_testing::read_back;
using stills_testing::save;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;

// Compared field by field, so a whole sequence can be checked with one EXPECT_EQ; operator<< lets
// a failure print both sequences.
struct Event {
  double pct;
  std::string label;
  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << e.pct << " " << e.label;
  }
};

struct Recorder {
  std::vector<Event> events;
  ExportProgressCallback callback() {
    // The lambda captures this, so the Recorder must outlive the conversion that calls it; each
    // test keeps it on the stack around the call.
    return [this](double pct, std::string_view label) { events.push_back({pct, std::string(label)}); };
  }
};

// Puts a folder in front of PATH for the life of the object (for a fake `sips`).
class PathPrefix {
 public:
  // An unset PATH is saved as empty, so the destructor restores it as an empty variable rather
  // than unsetting it; prefixing instead of replacing keeps ffmpeg and ImageMagick reachable.
  explicit PathPrefix(const fs::path& folder) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  // Only names are kept, and they are sorted, so two listings compare equal whatever order the
  // directory yields.
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename());
  std::ranges::sort(entries);
  return entries;
}

TEST(ImageExport, ReadsEveryFormatByItsExtension) {
  TempDir dir;
  const auto source = gradient(40, 30);
  struct Case {
    const char* name;
    std::vector<std::string> convert_args;  // empty: saved by libvips
  };
  // The source from which ImageMagick writes the formats the image library is not asked to save
  // here: GIF, BMP and ICO.
  const auto base = save(source, dir / "base.png").string();
  const Case cases[] = {
      {"in.png", {}},
      {"in.jpg", {}},
      {"IN.JPEG", {}},
      {"in.tif", {}},
      {"in.tiff", {}},
      {"in.webp", {}},
      {"in.gif", {base, (dir / "in.gif").string()}},
      {"in.bmp", {base, (dir / "in.bmp").string()}},
      {"in.ico", {base, (dir / "in.ico").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / c.name;
    if (c.convert_args.empty()) {
      save(source, input);
    } else {
      imagemagick(c.convert_args);
    }
    // A broken ffmpeg proves that the image library itself read the file.
    auto written = convert(input, dir / "out" / (std::string(c.name) + ".png"), "png", 90, "original",
                           "/nonexistent/ffmpeg");
    ASSERT_TRUE(written) << written.error();
    const auto result = read_back(*written);
    EXPECT_EQ(result.width(), 40);
    EXPECT_EQ(result.height(), 30);
    EXPECT_EQ(result.bands(), 4);  // PNG is always written as RGBA
    // The bottom-right corner of the gradient is bright in red, green and blue alike.
    const auto corner = result.getpoint(39, 29);
    EXPECT_GT(corner[0], 200);
    EXPECT_GT(corner[1], 200);
    // The top-left corner stays dark, so the picture was neither flipped nor flattened to one
    // colour.
    EXPECT_LT(result.getpoint(0, 0)[0], 40);
  }
}

// ImageMagick hands over an icon's first picture, often its smallest.
TEST(ImageExport, AnIconWithSeveralSizesGivesItsLargestPicture) {
  TempDir dir;
  const auto base = save(gradient(64, 64), dir / "base.png").string();
  struct Case {
    const char* sizes;
    int width;
  };
  // The largest picture must win whether it is in the middle or first, and an icon with one size
  // gives that size.
  const Case cases[] = {{"16,48,32", 48}, {"32,16", 32}, {"16", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes);
    const auto input = dir / "icon.ico";
    imagemagick({base, "-define", std::string("icon:auto-resize=") + c.sizes, input.string()});
    auto written = convert(input, dir / "icon.png", "png", 90, "original", "/nonexistent/ffmpeg");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_back(dir / "icon.png").width(), c.width);
  }
}

// The page proposes "Original" at the probed size and the log names it: both must be the size
// of the file the export writes.
TEST(ImageExport, TheProbeReportsTheIconPictureTheExportReads) {
  TempDir dir;
  const auto base = save(gradient(256, 256), dir / "base.png").string();
  // The 256 picture is first, last or in the middle; the probe and the export must both take the
  // largest, not the first.
  for (const char* sizes : {"16,32,256", "256,32,16", "32,256,16"}) {
    SCOPED_TRACE(sizes);
    const auto input = dir / "icon.ico";
    imagemagick({base, "-define", std::string("icon:auto-resize=") + sizes, input.string()});
    const auto probed = image_probe::probe_image_dimensions(input);
    ASSERT_TRUE(probed) << probed.error();
    auto written = convert(input, dir / "icon.png", "png", 90, "original", "/nonexistent/ffmpeg");
    ASSERT_TRUE(written) << written.error();
    const vips::VImage exported = read_back(dir / "icon.png");
    EXPECT_EQ(probed->width, 256u);
    EXPECT_EQ(probed->height, 256u);
    EXPECT_EQ(exported.width(), int(probed->width));
    EXPECT_EQ(exported.height(), int(probed->height));
  }
}

TEST(ImageExport, TheFormatChoosesTheEncoderInAnyLetterCase) {
  TempDir dir;
  const auto input = save(gradient(32, 24), dir / "in.png");
  struct Case {
    const char* format;
    const char* output;
    std::string magic;
  };
  // An empty format also selects JPEG.
  const Case cases[] = {
      {"jpeg", "a.jpg", "\xFF\xD8\xFF"}, {"jpg", "b.jpg", "\xFF\xD8\xFF"},
      {"", "c.jpg", "\xFF\xD8\xFF"},     {"gif", "d.gif", "\xFF\xD8\xFF"},  // JPEG under any name
      {"png", "e.png", "\x89PNG"},       {"PNG", "f.png", "\x89PNG"},
      {"webp", "g.webp", "RIFF"},        {"WEBP", "h.webp", "RIFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto written = convert(input, dir / c.output, c.format);
    ASSERT_TRUE(written) << written.error();
    // The answer is the output path exactly as given, with no extension added to match the format.
    EXPECT_EQ(*written, (dir / c.output).string());
    EXPECT_EQ(leading_bytes(dir / c.output, c.magic.size()), c.magic);
    EXPECT_EQ(read_back(dir / c.output).width(), 32);
  }
}

TEST(ImageExport, ReportsTheProgressSequenceOfEachEncoder) {
  TempDir dir;
  const auto input = save(gradient(16, 16), dir / "in.png");
  // The same for every encoder; only WebP adds a separate saving step at 92, so JPEG and PNG
  // report nothing after 45 from this function.
  const std::vector<Event> head = {{5, "Leyendo imagen…"},
                                   {28, "Imagen cargada"},
                                   {32, "Ajustando resolución…"},
                                   {35, "Resolución lista"}};
  struct Case {
    const char* format;
    std::vector<Event> tail;
  };
  const Case cases[] = {
      {"jpeg", {{45, "Codificando JPEG…"}}},
      {"png", {{45, "Codificando PNG…"}}},
      {"webp", {{45, "Codificando WebP…"}, {92, "Guardando WebP…"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Recorder recorder;
    auto written = convert_image_export_with_progress(ffmpeg, input.string(), (dir / "out").string(), c.format,
                                                      90, "original", recorder.callback());
    ASSERT_TRUE(written) << written.error();
    std::vector<Event> expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(recorder.events, expected);
  }
}

// Scaling keeps the aspect ratio and fits the preset's box: 2000 × 1500 under fhd_1080 takes 1080
// / 1500 = 0.72, giving 1440 × 1080, and 1000 × 3000 under hd_720 takes 720 / 3000 = 0.24, giving
// 240 × 720.
TEST(ImageExport, ScalesDownByTheFitRule) {
  TempDir dir;
  struct Case {
    int width, height;
    const char* preset;
    const char* format;
    int expected_width, expected_height;
  };
  const Case cases[] = {
      {2000, 1500, "fhd_1080", "jpeg", 1440, 1080},
      {2000, 1500, "web", "webp", 1440, 1080},
      {1000, 3000, "hd_720", "png", 240, 720},
      {3, 3000, "fhd_1080", "png", 1, 1000},
      {1920, 1080, "fhd_1080", "jpeg", 1920, 1080},
      {2000, 1500, "UHD_4K", "jpeg", 2000, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.preset);
    const auto input = save(gradient(c.width, c.height), dir / "in.png");
    auto written = convert(input, dir / "out", c.format, 90, c.preset);
    ASSERT_TRUE(written) << written.error();
    const auto result = read_back(*written);
    EXPECT_EQ(result.width(), c.expected_width);
    EXPECT_EQ(result.height(), c.expected_height);
  }
}

TEST(ImageExport, QualityIsClampedToOneThroughHundred) {
  TempDir dir;
  // Noise makes the encoded size depend on quality, so the size comparison between 100 and 30
  // means something.
  const auto noise = vips::VImage::gaussnoise(96, 64, vips::VImage::option()->set("sigma", 40.0));
  const auto input = save((gradient(96, 64) + noise).cast(VIPS_FORMAT_UCHAR), dir / "in.png");
  for (const char* format : {"jpeg", "webp"}) {
    SCOPED_TRACE(format);
    // quality is a uint8_t, so 255 is the largest value this test can pass through it.
    const auto encode = [&](uint8_t quality) {
      const auto output = dir / (std::string(format) + std::to_string(quality));
      auto written = convert(input, output, format, quality);
      EXPECT_TRUE(written) << written.error();
      return read_file(output);
    };
    EXPECT_EQ(encode(0), encode(1));
    EXPECT_EQ(encode(255), encode(100));
    EXPECT_GT(encode(100).size(), encode(30).size());
  }
}

TEST(ImageExport, APngWithTransparencyLosesItsAlphaAsJpegWithoutBlending) {
  TempDir dir;
  // Left half: fully transparent red. Right half: opaque blue.
  using vips::VImage;
  const VImage x = VImage::xyz(32, 32)[0];
  // x < 16 splits the 32-pixel square into halves, and the same mask picks both the colour and the
  // alpha of each half.
  const VImage left = x < 16;
  const VImage rgb = left.ifthenelse(std::vector<double>{200, 10, 10}, std::vector<double>{10, 10, 200});
  const VImage alpha = left.ifthenelse(0, 255);
  const auto input = save(rgb.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set(
                              "interpretation", VIPS_INTERPRETATION_sRGB)),
                          dir / "alpha.png");
  auto written = convert(input, dir / "out.jpg", "jpeg");
  ASSERT_TRUE(written) << written.error();
  const auto result = read_back(*written);
  // The alpha band is dropped, not composited over a background colour; 8 levels allow for JPEG's
  // error.
  EXPECT_EQ(result.bands(), 3);
  const auto hidden = result.getpoint(4, 16);  // the transparent pixels keep their own colour
  EXPECT_NEAR(hidden[0], 200, 8);
  EXPECT_NEAR(hidden[1], 10, 8);
  EXPECT_NEAR(hidden[2], 10, 8);
  EXPECT_NEAR(result.getpoint(28, 16)[2], 200, 8);
}

// The extension says PNG but the bytes are JPEG: the library refuses it by its content, sips is
// skipped because the extension is one the library knows, and ffmpeg reads it by its content.
TEST(ImageExport, APngHoldingJpegBytesSkipsSipsAndIsDecodedByFfmpeg) {
  TempDir dir;
  save(gradient(48, 36), dir / "real.jpg");
  fs::copy_file(dir / "real.jpg", dir / "fake.png");
  const auto marker = dir / "sips-ran";
  // The fake sips fails and leaves a marker, so any call to it shows up even if the export then
  // recovers.
  write_script(dir / "bin" / "sips", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  PathPrefix path(dir / "bin");

  auto written = convert(dir / "fake.png", dir / "out.webp", "webp");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_back(*written).width(), 48);
  EXPECT_FALSE(fs::exists(marker));
  // Without ffmpeg nothing can read it: the library goes by the extension alone.
  EXPECT_EQ(convert(dir / "fake.png", dir / "out2.webp", "webp", 90, "original", "/nonexistent/ffmpeg").error(),
            "No se pudo ejecutar ffmpeg: No such file or directory (os error 2)");
}

TEST(ImageExport, AnUnknownExtensionGoesToSipsFirstThenFfmpeg) {
  TempDir dir;
  const auto input = save(gradient(40, 20), dir / "photo.heic.jpg");
  fs::rename(input, dir / "photo.HEIC");
  const auto sips_png = save(gradient(11, 7), dir / "from-sips.png");
  // "quorvex-decode-{pid}-{random}-{file name}.png" in the temporary folder, new on every call.
  const std::regex temporary_name("quorvex-decode-" + std::to_string(getpid()) + "-[0-9a-z]{8}-photo\\.HEIC\\.png");
  const auto temporary = image_export::sips_temporary_path(dir / "photo.HEIC");
  EXPECT_TRUE(std::regex_match(temporary.filename().string(), temporary_name)) << temporary;
  EXPECT_EQ(temporary.parent_path(), fs::temp_directory_path());
  // Two calls for the same input give different names, so two exports of one file never share a
  // temporary.
  EXPECT_NE(image_export::sips_temporary_path(dir / "photo.HEIC"), temporary);
  const auto log = dir / "sips-args";

  struct Case {
    const char* name;
    std::string body;  // what the fake sips does after logging its arguments
    int expected_width;
  };
  const Case cases[] = {
      // sips converts: its PNG is the image (11 × 7, not the input's 40 × 20).
      {"sips succeeds", "cp '" + sips_png.string() + "' \"$6\"\nexit 0\n", 11},
      // sips fails, or succeeds with an unreadable PNG: ffmpeg reads the input itself.
      {"sips fails", "echo oops >&2\nexit 3\n", 40},
      {"sips writes junk", "echo junk > \"$6\"\nexit 0\n", 40},
      // sips converts but warns: it may have read the picture only in part.
      {"sips warns", "cp '" + sips_png.string() + "' \"$6\"\necho 'partial image' >&2\nexit 0\n", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake sips logs its arguments and then runs the case's body; with -s format png, the
    // input and --out, the output path is $6.
    write_script(dir / "bin" / "sips", "#!/bin/sh\necho \"$@\" > '" + log.string() + "'\n" + c.body);
    PathPrefix path(dir / "bin");
    auto written = convert(dir / "photo.HEIC", dir / "out.png", "png");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_back(*written).width(), c.expected_width);
    const std::string arguments = read_file(log);
    const std::string before_out = "-s format png " + (dir / "photo.HEIC").string() + " --out ";
    ASSERT_TRUE(arguments.starts_with(before_out) && arguments.ends_with("\n")) << arguments;
    // Removes the fixed prefix and the newline echo adds, leaving the temporary path sips was told
    // to write.
    const fs::path written_by_sips = arguments.substr(before_out.size(), arguments.size() - before_out.size() - 1);
    EXPECT_EQ(written_by_sips.parent_path(), temporary.parent_path());
    EXPECT_TRUE(std::regex_match(written_by_sips.filename().string(), temporary_name)) << written_by_sips;
    // The temporary is gone whichever way the case ended, whether sips's picture was used or
    // ffmpeg took over.
    EXPECT_FALSE(fs::exists(written_by_sips));
  }
}

TEST(ImageExport, WithoutSipsAnUnknownExtensionIsReadByFfmpeg) {
  TempDir dir;
  save(gradient(30, 10), dir / "frame.jpg");
  fs::rename(dir / "frame.jpg", dir / "frame.data");
  fs::copy_file(dir / "frame.data", dir / "noextension");
  // Both an unknown extension and no extension at all must end at ffmpeg, which reads the JPEG
  // bytes by their content.
  for (const char* name : {"frame.data", "noextension"}) {
    SCOPED_TRACE(name);
    auto written = convert(dir / name, dir / "out.jpg", "jpeg");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_back(*written).width(), 30);
  }
}

TEST(ImageExport, AnInputWhoseNameStartsWithADashReachesFfmpegAsAFile) {
  TempDir dir;
  save(gradient(30, 10), dir / "frame.jpg");
  fs::rename(dir / "frame.jpg", dir / "-frame.data");
  const fs::path previous = fs::current_path();
  // The working folder is changed so the name stays relative and begins with a dash; it is
  // restored before the assertion so that an early return cannot leave it changed.
  fs::current_path(dir.path());
  auto written = convert_image_export_with_progress(ffmpeg, "-frame.data", "out.png", "png", 90, "", nullptr);
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_back(dir / "out.png").width(), 30);
}

// A file cut in half fails the library's tier as a whole, before the image is reported loaded,
// and goes on to ffmpeg, whose failure is the answer. It never comes out padded with grey by the
// library. ImageMagick (BMP, ICO) may still read what is there.
TEST(ImageExport, TruncatedFilesFailTheLibraryTierAndGoOnToFfmpeg) {
  TempDir dir;
  const auto base = save(gradient(64, 48), dir / "base.png").string();
  fs::create_directories(dir / "whole");
  for (const char* name : {"t.png", "t.jpg", "t.gif", "t.tif", "t.webp", "t.bmp", "t.ico"}) {
    for (const char* format : {"jpeg", "png", "webp"}) {
      SCOPED_TRACE(testing::Message() << name << " as " << format);
      imagemagick({base, (dir / "whole" / name).string()});
      const std::string whole = read_file(dir / "whole" / name);
      // Half of the whole file ImageMagick wrote, so each format is cut in the middle of its data.
      const auto input = write_file(dir / name, whole.substr(0, whole.size() / 2));
      const auto output = dir / "out" / (std::string(name) + "." + format);
      Recorder recorder;
      auto written = convert_image_export_with_progress(ffmpeg, input.string(), output.string(), format, 90,
                                                        "original", recorder.callback());
      // Only BMP and ICO may succeed, read in part by ImageMagick, and then at the full width of
      // 64.
      const bool read_by_imagemagick =
          std::string_view(name).ends_with(".bmp") || std::string_view(name).ends_with(".ico");
      if (written) {
        EXPECT_TRUE(read_by_imagemagick);
        EXPECT_EQ(read_back(output).width(), 64);
        continue;
      }
      EXPECT_TRUE(written.error().starts_with("No se pudo decodificar la imagen:\n") ||
                  written.error().starts_with("No se pudo leer la imagen decodificada: "))
          << written.error();
      // Only the read step is reported: the library tier failed as a whole before the image
      // counted as loaded.
      EXPECT_EQ(recorder.events, (std::vector<Event>{{5, "Leyendo imagen…"}}));
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

// A photo whose copy stopped at 70 %: ffmpeg fills the missing rows flat and exits 0, the way a
// cut JPEG passed for a whole one. Whichever tiers read it, the answer is a decoder's complaint
// and nothing is written.
TEST(ImageExport, APhotoCutShortIsRefusedByEveryTierAndNothingIsWritten) {
  TempDir dir;
  const auto noise = vips::VImage::gaussnoise(640, 480, vips::VImage::option()->set("sigma", 20.0));
  const std::string whole = read_file(save((gradient(640, 480) + noise).cast(VIPS_FORMAT_UCHAR), dir / "whole.jpg"));
  // Noise keeps the picture data spread through the file, so cutting at 70 % of its bytes drops
  // real rows.
  const std::string cut = whole.substr(0, whole.size() * 7 / 10);
  // For the extension only sips knows: a whole PNG of the padded picture and a warning, as a
  // converter that read part of the file would leave them.
  const auto padded = save(gradient(640, 480), dir / "padded.png");
  // The fake sips writes a whole picture but warns on stderr; the warning alone must send the jfif
  // case on to ffmpeg.
  write_script(dir / "bin" / "sips",
               "#!/bin/sh\ncp '" + padded.string() + "' \"$6\"\necho 'Premature end of JPEG file' >&2\nexit 0\n");
  PathPrefix path(dir / "bin");

  // The library's tier, then ffmpeg; the library refusing the content, then ffmpeg; sips, then ffmpeg.
  for (const char* name : {"cut.jpg", "cut.png", "cut.jfif"}) {
    const auto input = write_file(dir / "in" / name, cut);
    for (const char* format : {"jpeg", "png", "webp"}) {
      SCOPED_TRACE(testing::Message() << name << " as " << format);
      const auto output = dir / "out" / (std::string("photo.") + format);
      Recorder recorder;
      auto written = convert_image_export_with_progress(ffmpeg, input.string(), output.string(), format, 90,
                                                        "original", recorder.callback());
      ASSERT_FALSE(written);
      const std::string prefix = "No se pudo decodificar la imagen:\n";
      ASSERT_TRUE(written.error().starts_with(prefix)) << written.error();
      // Whichever tier ran first, the message ends with ffmpeg's complaint, which names its mjpeg
      // decoder.
      EXPECT_NE(written.error().find("mjpeg", prefix.size()), std::string::npos) << written.error();
      EXPECT_EQ(recorder.events, (std::vector<Event>{{5, "Leyendo imagen…"}}));
      // Nor the folder made for it.
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

TEST(ImageExport, FfmpegsErrorLinesFormTheMessage) {
  TempDir dir;
  const auto input = write_file(dir / "broken.xyz", "this is not an image at all");
  auto written = convert(input, dir / "out.jpg", "jpeg");
  ASSERT_FALSE(written);
  const std::string prefix = "No se pudo decodificar la imagen:\n";
  ASSERT_TRUE(written.error().starts_with(prefix)) << written.error();
  const std::string tail = written.error().substr(prefix.size());
  // ffmpeg's lines are passed on as written, including the input path it names, without the final
  // newline.
  EXPECT_NE(tail.find(input.string()), std::string::npos) << tail;
  EXPECT_FALSE(tail.ends_with("\n"));
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

TEST(ImageExport, OnlyTheLastEightErrorLinesAreKept) {
  TempDir dir;
  const auto input = write_file(dir / "broken.xyz", "junk");
  // A misbehaving ffmpeg that talks a lot, in CRLF lines and with a byte that is not UTF-8.
  const auto noisy = write_script(dir / "ffmpeg",
                                  "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11; do printf 'line %s\\r\\n' $i >&2; "
                                  "done\nprintf 'last \\377 line' >&2\nexit 1\n");
  auto written = convert(input, dir / "out.jpg", "jpeg", 90, "original", noisy.string());
  EXPECT_EQ(written.error(),
            "No se pudo decodificar la imagen:\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\n"
            "last \xEF\xBF\xBD line");
}

TEST(ImageExport, UnreadableFfmpegOutputIsReported) {
  TempDir dir;
  const auto input = write_file(dir / "broken.xyz", "junk");
  // ffmpeg exits 0 but writes something that is not a picture, so the failure is in reading its
  // output, under that step's own prefix.
  const auto lying = write_script(dir / "ffmpeg", "#!/bin/sh\necho 'not a png'\nexit 0\n");
  auto written = convert(input, dir / "out.jpg", "jpeg", 90, "original", lying.string());
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("No se pudo leer la imagen decodificada: ")) << written.error();
}

TEST(ImageExport, AHeaderDeclaringTooManyPixelsIsRefusedBeforeDecoding) {
  TempDir dir;
  const std::string huge = stills_testing::png_declaring(17000, 17000);
  auto decoded = image_export::decode_image_from_memory(huge);
  ASSERT_FALSE(decoded);
  // 17000 × 17000 = 289000000 pixels, more than the 268435456 (16384 × 16384) allowed, so the
  // header alone is enough to refuse the picture.
  EXPECT_EQ(decoded.error(), "la imagen declara 17000 × 17000 píxeles, más de los 268435456 que se pueden procesar");

  const auto input = write_file(dir / "huge.png", huge);
  // The same limit fails the library tier for a file on disk, leaving only ffmpeg.
  EXPECT_FALSE(image_export::decode_by_extension(input));
  auto written = convert(input, dir / "out.jpg", "jpeg");
  ASSERT_FALSE(written);  // ffmpeg, the last tier, refuses it with its own words
  EXPECT_TRUE(written.error().starts_with("No se pudo decodificar la imagen:\n")) << written.error();
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

TEST(ImageExport, AFailedExportLeavesNoPartialFileAndKeepsTheOldOne) {
  TempDir dir;
  // Wider than the largest WebP picture.
  const auto input = save(gradient(16384, 1), dir / "wide.png");
  // An earlier export already sits at the output path; the encoder's failure must leave its
  // contents as they were and put nothing beside it.
  const auto output = write_file(dir / "out" / "existing.webp", "previous export");
  auto written = convert(input, output, "webp");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Error al codificar WebP (libwebp): VP8_ENC_ERROR_BAD_DIMENSION");
  EXPECT_EQ(read_file(output), "previous export");
  EXPECT_EQ(folder_entries(dir / "out"), std::vector<fs::path>{"existing.webp"});
}

TEST(ImageExport, ASuccessfulExportReplacesTheOldFileAndLeavesNothingElse) {
  TempDir dir;
  const auto input = save(gradient(20, 20), dir / "in.png");
  const auto output = write_file(dir / "out" / "existing.jpg", "previous export");
  ASSERT_TRUE(convert(input, output, "jpeg"));
  // The old contents are replaced by a JPEG under the same name, and no other file remains in the
  // folder.
  EXPECT_EQ(leading_bytes(output, 2), "\xFF\xD8");
  EXPECT_EQ(folder_entries(dir / "out"), std::vector<fs::path>{"existing.jpg"});
}

TEST(ImageExport, CreatesMissingOutputFoldersAndReportsWhenItCannot) {
  TempDir dir;
  const auto input = save(gradient(8, 8), dir / "in.png");
  auto nested = convert(input, dir / "a" / "b" / "c" / "out.png", "png");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "a" / "b" / "c" / "out.png"));

  write_file(dir / "file", "x");
  auto blocked = convert(input, dir / "file" / "sub" / "out.png", "png");
  // A path through a regular file cannot become a folder; the message names the output's parent
  // folder and the system's error.
  EXPECT_EQ(blocked.error(), "No se pudo crear la carpeta de salida (" + (dir / "file" / "sub").string() +
                                 "): Not a directory (os error 20)");

  // A bare file name is written in the working folder and creates nothing.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto bare = convert_image_export_with_progress(ffmpeg, input.string(), "bare.png", "png", 90, "", nullptr);
  fs::current_path(previous);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, "bare.png");
  EXPECT_TRUE(fs::is_regular_file(dir / "bare.png"));
}

// Refused as creating the file would refuse them, before anything is written: a folder, no name,
// or a NUL byte (the system would stop reading the path there and write another file).
TEST(ImageExport, AnOutputPathNoFileCanHaveFailsAsCreatingTheFileWould) {
  TempDir dir;
  const auto input = save(gradient(8, 8), dir / "in.png");
  fs::create_directories(dir / "taken");
  // Built with an explicit length of 2, so the NUL and the x after it stay inside the string
  // rather than ending it.
  const std::string nul_file = (dir / "out.png").string() + std::string("\0x", 2);
  const std::string nul_folder = (dir / "sub").string() + std::string("\0x", 2);
  struct Case {
    const char* format;
    std::string output;
    std::string error;
  };
  // JPEG and PNG share one message for the file and WebP has its own; a trailing slash and an
  // empty path are refused by the system, as creating the file would be.
  const Case cases[] = {
      {"png", nul_file, "No se pudo crear el archivo de salida: file name contained an unexpected NUL byte"},
      {"webp", nul_file, "No se pudo crear el archivo WebP: file name contained an unexpected NUL byte"},
      {"jpeg", nul_folder + "/out.jpg",
       "No se pudo crear la carpeta de salida (" + nul_folder + "): file name contained an unexpected NUL byte"},
      {"jpeg", (dir / "taken").string(), "No se pudo crear el archivo de salida: Is a directory (os error 21)"},
      {"png", (dir / "taken").string(), "No se pudo crear el archivo de salida: Is a directory (os error 21)"},
      {"webp", (dir / "taken").string(), "No se pudo crear el archivo WebP: Is a directory (os error 21)"},
      {"png", (dir / "taken").string() + "/", "No se pudo crear el archivo de salida: Is a directory (os error 21)"},
      {"png", "", "No se pudo crear el archivo de salida: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " to '" << c.output << "'");
    Recorder recorder;
    auto written = convert_image_export_with_progress(ffmpeg, input.string(), c.output, c.format, 90, "original",
                                                      recorder.callback());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    // After each case nothing new exists: the taken folder is still empty, and the temporary
    // folder holds only the input and that folder.
    EXPECT_EQ(folder_entries(dir / "taken"), std::vector<fs::path>{});
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<fs::path>{"in.png", "taken"}));
  }
}

}  // namespace
