/*
 * Test fixtures for the image-export tests: they build sample images with the image library, write
 * them to disk, and patch the saved bytes to add metadata the savers do not write. Metadata goes
 * in as hand-assembled PNG chunks carrying an EXIF orientation, or as a JPEG APP2 segment holding
 * an ICC profile. ICC profiles are generated with Little CMS from primaries and tone curves, or
 * read from Ghostscript's installed profiles. Functions that touch library images start the
 * library first, and images are forced into memory before any temporary backing file or buffer
 * goes away.
 */
#include "image_fixtures.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "stills/image_export.h"
#include "stills/image_library.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace stills_testing {
namespace {

// Writes the value big-endian, most significant byte first, as PNG and EXIF expect: 13 becomes 00
// 00 00 0D.
void append_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((value >> shift) & 0xFF));
}

// Bitwise CRC-32 over the reflected polynomial, as PNG chunks require, starting from all ones and
// inverted at the end.
uint32_t png_crc(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the bit shifted out was 1 and zero otherwise, so the
    // polynomial is XORed in only in that case.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The length field counts only the data, while the CRC covers the type and the data but not the
// length.
void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_u32(out, uint32_t(data.size()));
  const std::string body = std::string(type) + std::string(data);
  out += body;
  append_u32(out, png_crc(body));
}

// Returns the pixel layout that, once a viewer applies the orientation tag, looks like `shown`.
// Cases 1 and any unknown value keep the pixels unchanged but are still tagged.
vips::VImage stored_for_orientation(const vips::VImage& shown, int orientation) {
  vips::VImage stored = shown;
  switch (orientation) {
    case 2: stored = shown.flip(VIPS_DIRECTION_HORIZONTAL); break;
    case 3: stored = shown.rot(VIPS_ANGLE_D180); break;
    case 4: stored = shown.flip(VIPS_DIRECTION_VERTICAL); break;
    case 5: stored = shown.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL); break;  // transpose
    case 6: stored = shown.rot(VIPS_ANGLE_D270); break;  // shown turned a quarter clockwise
    case 7: stored = shown.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_VERTICAL); break;  // transverse
    case 8: stored = shown.rot(VIPS_ANGLE_D90); break;
    default: break;
  }
  // The tag is set on a freshly rendered in-memory copy.
  stored = stored.copy_memory();
  stored.set(VIPS_META_ORIENTATION, orientation);
  return stored;
}

// Big-endian EXIF holding the orientation tag alone.
std::string exif_orientation(int orientation) {
  std::string exif("MM\0*\0\0\0\x08\0\x01", 10);  // header, first directory at 8, one entry
  exif += std::string("\x01\x12\0\x03\0\0\0\x01\0", 9);  // tag 274, SHORT, count 1
  exif += char(orientation);
  exif += std::string(6, '\0');  // value padding, no next directory
  return exif;
}

// Deleter so each Little CMS tone curve is freed when its owning Curve goes out of scope.
struct CurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

Curve srgb_curve() {
  // Little CMS parametric type 4: Y = (aX + b)^g at or above d, and cX below it, with g, a, b, c,
  // d in that order.
  const double params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// Takes ownership of the profile handle and closes it on return. The first save call only asks for
// the size, and the second fills a buffer of that size.
std::string saved(cmsHPROFILE made) {
  const std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(made, cmsCloseProfile);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile.get(), nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
  return bytes;
}

// The sRGB curve sampled at `entries` points.
Curve tabulated_srgb_curve(size_t entries) {
  const Curve exact = srgb_curve();
  std::vector<cmsUInt16Number> table(entries);
  for (size_t i = 0; i < table.size(); ++i) {
    // Samples are evenly spaced from 0 to 1 inclusive; 1024 entries give a step of 1/1023.
    const float at = float(i) / float(entries - 1);
    table[i] = cmsUInt16Number(std::lround(cmsEvalToneCurveFloat(exact.get(), at) * 65535));
  }
  return Curve(cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data()));
}

std::string rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  // Every RGB profile here uses a D65 white point and the same curve for all three channels.
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return saved(cmsCreateRGBProfile(&d65, &primaries, curves));
}

// Grey profiles use the D50 white point instead.
std::string grey_profile(cmsToneCurve* curve) { return saved(cmsCreateGrayProfile(cmsD50_xyY(), curve)); }

std::string ghostscript_profile(std::string_view name) {
  return testing_support::read_file(std::filesystem::path("/usr/share/color/icc/ghostscript") / name);
}

}  // namespace

Result<std::string> convert(const std::filesystem::path& input, const std::filesystem::path& output,
                            const std::string& format, uint8_t quality, const std::string& preset,
                            const std::string& ffmpeg_path) {
  // A null progress callback, so tests get only the final result.
  return image_export::convert_image_export_with_progress(ffmpeg_path, input.string(), output.string(), format,
                                                          quality, preset, nullptr);
}

vips::VImage gradient(int width, int height) {
  image_library::start();
  using vips::VImage;
  const VImage x = VImage::xyz(width, height)[0];
  const VImage y = VImage::xyz(width, height)[1];
  // Red ramps with x, green with y and blue with x + y, each reaching 255 at the far edge.
  // std::max keeps a one-pixel side from dividing by zero.
  const VImage red = x * (255.0 / std::max(1, width - 1));
  const VImage green = y * (255.0 / std::max(1, height - 1));
  const VImage blue = (x + y) * (255.0 / std::max(1, width + height - 2));
  return VImage::bandjoin(std::vector<VImage>{red, green, blue}).cast(VIPS_FORMAT_UCHAR).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The library picks the saver from the file extension; the path is returned so calls can be
// nested.
std::filesystem::path save(const vips::VImage& image, const std::filesystem::path& path) {
  image.write_to_file(path.c_str());
  return path;
}

void imagemagick(const std::vector<std::string>& args) {
  auto run = process::run_captured({.program = "/usr/bin/convert", .args = args});
  // These are fatal assertions, so on failure they return only from this helper, and the calling
  // test keeps running unless it checks for a fatal failure.
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->code, 0) << run->err;
}

vips::VImage read_back(const std::filesystem::path& path) {
  image_library::start();
  const std::string bytes = testing_support::read_file(path);
  // The library detects the format from the bytes, and copy_memory decodes the pixels before the
  // local string is released.
  return vips::VImage::new_from_buffer(bytes, "").copy_memory();
}

std::string leading_bytes(const std::filesystem::path& path, size_t count) {
  // substr stops at the end of the file when it is shorter than count.
  return testing_support::read_file(path).substr(0, count);
}

std::string png_declaring(uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  append_u32(header, width);
  append_u32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  append_chunk(png, "IEND", "");
  return png;
}

std::filesystem::path save_oriented(const vips::VImage& shown, int orientation, const std::filesystem::path& path) {
  const vips::VImage stored = stored_for_orientation(shown, orientation);
  if (path.extension() != ".png") return save(stored, path);
  // The library's PNG saver writes no EXIF; its loader reads an eXIf chunk placed before the
  // pixels, where the format wants it.
  const std::string png = testing_support::read_file(save(stored, path));
  // 8 signature bytes plus the 12-byte framing and 13-byte data of IHDR, which comes first in
  // every PNG, so the new chunk lands right after IHDR.
  const size_t after_header = 8 + 12 + 13;
  std::string tagged = png.substr(0, after_header);
  append_chunk(tagged, "eXIf", exif_orientation(orientation));
  tagged += png.substr(after_header);
  testing_support::write_file(path, tagged);
  return path;
}

std::string display_p3_profile() {
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  // The temporary curve lives until the end of this full expression, so it outlives the profile
  // build.
  return rgb_profile(p3, srgb_curve().get());
}

std::string adobe_rgb_profile() {
  const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  // Gamma 563/256, about 2.2.
  const Curve gamma(cmsBuildGamma(nullptr, 563.0 / 256));
  return rgb_profile(adobe, gamma.get());
}

std::string tabulated_srgb_profile() {
  const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  return rgb_profile(srgb, tabulated_srgb_curve(1024).get());
}

std::string linear_grey_profile() { return gamma_grey_profile(1.0); }

std::string gamma_grey_profile(double gamma) {
  const Curve curve(cmsBuildGamma(nullptr, gamma));
  return grey_profile(curve.get());
}

std::string lstar_grey_profile() {
  // Y = ((L + 16) / 116)³, and L / 903.3 below L = 8 (0.08 of the range).
  const double params[] = {3.0, 1 / 1.16, 0.16 / 1.16, 2700.0 / 24389.0, 0.08};
  const Curve curve(cmsBuildParametricToneCurve(nullptr, 4, params));
  return grey_profile(curve.get());
}

std::string srgb_grey_profile() { return grey_profile(srgb_curve().get()); }

std::string tabulated_srgb_grey_profile(size_t entries) {
  return grey_profile(tabulated_srgb_curve(entries).get());
}

std::string ghostscript_srgb_grey_profile() { return ghostscript_profile("default_gray.icc"); }

std::string swop_cmyk_profile() { return ghostscript_profile("default_cmyk.icc"); }

std::string perceptual_only_cmyk_profile() { return ghostscript_profile("ps_cmyk.icc"); }

vips::VImage in_profile(const vips::VImage& image, const std::string& profile, int depth) {
  image_library::start();
  // icc_transform takes a file name, so the profile is written to a temporary directory.
  // copy_memory runs the transform before the directory is removed at scope exit.
  testing_support::TempDir dir;
  const auto file = testing_support::write_file(dir / "profile.icc", profile);
  return image
      .icc_transform(file.c_str(), vips::VImage::option()->set("input_profile", "srgb")->set("depth", depth))
      .copy_memory();
}

std::filesystem::path save_jpeg_with_profile(const vips::VImage& image, const std::string& profile,
                                             const std::filesystem::path& path) {
  const std::string jpeg = testing_support::read_file(save(image, path));
  // After the start of image and the JFIF header, where cameras put it.
  size_t at = 2;
  // The length after the APP0 marker is big-endian and counts its own two bytes: a 16-byte JFIF
  // segment moves the insertion point to 2 + 2 + 16 = 20.
  if (jpeg.compare(at, 2, "\xFF\xE0") == 0) at += 2 + ((uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]));
  std::string segment = "\xFF\xE2";
  const size_t length = 2 + 12 + 2 + profile.size();  // one APP2 segment: at most 64 KiB
  segment += char(length >> 8);
  segment += char(length & 0xFF);
  // The 12-byte identifier with its terminating zero, then chunk number 1 of 1 total.
  segment += std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
  testing_support::write_file(path, jpeg.substr(0, at) + segment + jpeg.substr(at));
  return path;
}

vips::VImage tagged_with_profile(const vips::VImage& image, const std::string& profile) {
  // The ICC blob is attached as metadata only, on an in-memory copy. The pixels are not converted
  // into the profile.
  vips::VImage tagged = image.copy_memory();
  vips_image_set_blob_copy(tagged.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
  return tagged;
}

}  // namespace stills_testing
