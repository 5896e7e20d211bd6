#include "stills/image_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

namespace image_library {
namespace {

constexpr int max_workers = 4;

// Held while a resize pipeline is built or let go; see let_go.
std::mutex pipeline_lock;

void ignore_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string take_error() {
  std::string text = trimmed(vips_error_buffer());
  vips_error_clear();
  return text.empty() ? std::string("error desconocido de libvips") : text;
}

namespace {

vips::VImage to_srgb8(vips::VImage image) {
  if (vips_image_guess_interpretation(image.get_image()) != VIPS_INTERPRETATION_sRGB) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

struct RowSink {
  RgbaImage* target;
  size_t row_bytes;
};

// Called by libvips with finished strips of full rows, in order.
int copy_rows(VipsRegion* region, VipsRect* area, void* user) {
  const auto& sink = *static_cast<RowSink*>(user);
  for (int y = 0; y < area->height; ++y) {
    const auto* row = VIPS_REGION_ADDR(region, area->left, area->top + y);
    std::memcpy(sink.target->pixels.data() + static_cast<size_t>(area->top + y) * sink.row_bytes,
                row, sink.row_bytes);
  }
  return 0;
}

}  // namespace

void start() {
  static std::once_flag started;
  std::call_once(started, [] {
    vips_init("solvane");
    // The exports read each file once; a cache keyed by file name would only risk serving an
    // old decode of a file that changed since.
    vips_cache_set_max(0);
    // Decoding and encoding run on one thread each; only the resize spreads over the workers.
    // Past four workers an export gets no faster and holds twice the memory in their buffers.
    if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
      vips_concurrency_set(std::clamp(int(std::thread::hardware_concurrency()), 1, max_workers));
    }
    // The native side writes nothing of its own to the terminal; failures travel as texts.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      ignore_log_message, nullptr);
  });
}

std::string error_text(const vips::VError& error) {
  std::string text = trimmed(error.what());
  return text.empty() ? std::string("error desconocido de libvips") : text;
}

Result<void> check_declared_size(const vips::VImage& image) {
  const uint64_t pixels = uint64_t(image.width()) * uint64_t(image.height());
  if (pixels <= max_pixels) return {};
  return fail(fmt::format("la imagen declara {} × {} píxeles, más de los {} que se pueden procesar",
                          image.width(), image.height(), max_pixels));
}

vips::VImage to_rgb8(vips::VImage image) {
  image = to_srgb8(image);
  if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  return image;
}

vips::VImage to_rgba8(vips::VImage image) {
  image = to_srgb8(image);
  if (image.bands() == 3) return image.bandjoin_const({255});
  if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
  return image;
}

int largest_icon_picture(const std::filesystem::path& path) {
  constexpr size_t header_bytes = 6;
  constexpr size_t entry_bytes = 16;
  std::ifstream file(path, std::ios::binary);
  unsigned char header[header_bytes];
  if (!file.read(reinterpret_cast<char*>(header), header_bytes)) return 0;
  const int count = header[4] | (header[5] << 8);
  int largest = 0;
  std::tuple<int, int> largest_score{-1, -1};
  for (int index = 0; index < count; ++index) {
    unsigned char entry[entry_bytes];
    if (!file.read(reinterpret_cast<char*>(entry), entry_bytes)) return 0;
    // A side of 0 means 256; the colour depth is a little-endian 16-bit field.
    const int width = entry[0] == 0 ? 256 : entry[0];
    const int height = entry[1] == 0 ? 256 : entry[1];
    const std::tuple<int, int> score{width * height, entry[6] | (entry[7] << 8)};
    if (score > largest_score) {
      largest = index;
      largest_score = score;
    }
  }
  return largest;
}

vips::VImage resize_lanczos3(const vips::VImage& image, uint32_t width, uint32_t height) {
  const std::scoped_lock building(pipeline_lock);
  return image.resize(double(width) / image.width(),
                      vips::VImage::option()
                          ->set("vscale", double(height) / image.height())
                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                          ->set("gap", 0.0));
}

void let_go(vips::VImage& pipeline) {
  const std::scoped_lock releasing(pipeline_lock);
  pipeline = vips::VImage();
}

Result<RgbaImage> rgba_pixels(const vips::VImage& image) {
  if (auto size = check_declared_size(image); !size) return fail(size.error());
  RgbaImage pixels;
  try {
    const vips::VImage rgba = to_rgba8(image);
    pixels.width = static_cast<uint32_t>(rgba.width());
    pixels.height = static_cast<uint32_t>(rgba.height());
    RowSink sink{&pixels, size_t{pixels.width} * 4};
    pixels.pixels.resize(sink.row_bytes * pixels.height);
    if (vips_sink_disc(rgba.get_image(), copy_rows, &sink) != 0) return fail(take_error());
  } catch (const vips::VError& error) {
    return fail(error_text(error));
  }
  return pixels;
}

}  // namespace image_library
