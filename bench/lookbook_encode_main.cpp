// lookbook-bench-encode RASTER_DIR PAGES_DIR WIDTH HEIGHT QUALITY WORKERS...: times the lookbook's
// page encoding (decode each PPM of RASTER_DIR, stretch it to WIDTH × HEIGHT, encode WebP into
// PAGES_DIR) once per worker count, and prints one line each: workers, seconds, pages per
// second, speed-up over the first count.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "stills/lookbook_pages.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: lookbook-bench-encode RASTER_DIR PAGES_DIR WIDTH HEIGHT QUALITY WORKERS...\n");
    return 2;
  }
  const auto rasters = lookbook_export::list_raster_pages(argv[1]);
  if (!rasters || rasters->empty()) {
    std::fprintf(stderr, "no PPM pages in %s\n", argv[1]);
    return 1;
  }
  const lookbook_export::PixelSize size{static_cast<uint32_t>(std::stoul(argv[3])),
                                        static_cast<uint32_t>(std::stoul(argv[4]))};
  const auto quality = static_cast<uint8_t>(std::stoul(argv[5]));

  double first_seconds = 0;
  for (int i = 6; i < argc; ++i) {
    const auto workers = static_cast<size_t>(std::stoul(argv[i]));
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    const auto start = std::chrono::steady_clock::now();
    const Result<void> encoded = lookbook_export::encode_raster_pages(*rasters, argv[2], size, quality);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!encoded) {
      std::fprintf(stderr, "%s\n", encoded.error().c_str());
      return 1;
    }
    if (first_seconds == 0) first_seconds = seconds;
    std::printf("%zu %.3f %.2f %.2f\n", workers, seconds, rasters->size() / seconds,
                first_seconds / seconds);
  }
  return 0;
}
