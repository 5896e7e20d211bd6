#pragma once
// PDF catalogues drawn with cairo's PDF surface for the lookbook tests and benchmark.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pdf_fixtures {

inline constexpr double a4_width_pts = 595.276;
inline constexpr double a4_height_pts = 841.89;

// Smooth colour fields with fine texture, different for every seed; 8-bit RGB rows.
struct RgbPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;  // width × height × 3
};
RgbPixels photo_pixels(uint32_t width, uint32_t height, uint32_t seed);

// Fine waves across (every 11 pixels) and down (every 13), one per channel and both in the
// first: detail that any resampling shows, and without grain, so that it compresses well.
RgbPixels striped_pixels(uint32_t width, uint32_t height);

// The pixels as JPEG file bytes.
std::string jpeg_bytes(const RgbPixels& pixels, int quality = 85);

// How an image is stored in the PDF: its JPEG bytes as they are (DCT) or deflated pixels.
enum class Coding { jpeg, flate };

struct PlacedImage {
  RgbPixels pixels;
  Coding coding = Coding::jpeg;
  std::string jpeg;  // the embedded bytes when `coding` is jpeg; made from `pixels` when empty
  // Grey levels, one per pixel; when not empty the image is painted through them, which the PDF
  // stores as the image's soft mask (/SMask).
  std::vector<uint8_t> soft_mask;
  // Where it goes, as fractions of the page (the default fills the page).
  double x = 0, y = 0, width = 1, height = 1;
};

struct Page {
  double width_pts = a4_width_pts;
  double height_pts = a4_height_pts;
  std::vector<PlacedImage> images;
  std::string text;  // drawn in black when not empty
};

// Writes the pages; throws std::runtime_error when cairo fails. Fills in each jpeg image's
// embedded bytes.
void write_pdf(const std::filesystem::path& path, std::vector<Page>& pages);

// Writes `count` pages made one at a time by `page_at` (0-based), so that a long document never
// holds more than one page's pixels.
void write_pdf(const std::filesystem::path& path, uint32_t count,
               const std::function<Page(uint32_t index)>& page_at);

// A page written object by object, for what cairo cannot write: a page turned by /Rotate, a print
// page whose /CropBox lies inside its /MediaBox, and an image written inline into the page's
// content (BI … EI). Drawn in the stored, unturned page.
struct PlainPage {
  double width_pts = a4_width_pts;
  double height_pts = a4_height_pts;
  int rotate = 0;  // the page's /Rotate, in degrees
  // When > 0, a print page: its /MediaBox reaches this far past the page on every side, filled
  // black (the printer's bleed and marks), and its /CropBox is the page itself, on which the rest
  // is drawn.
  double bleed_pts = 0;
  // A JPEG image object filling the page, when it has pixels.
  RgbPixels photo;
  std::string photo_jpeg;  // the embedded bytes; made from `photo` when empty
  // A small picture written inline at the lower left corner, 36 points wide, when it has pixels.
  RgbPixels inline_image;
  // A black square of this side in points, 36 points in from the lower left corner, when > 0.
  double square_pts = 0;
};

// Writes the pages; fills in each photo's embedded bytes.
void write_plain_pdf(const std::filesystem::path& path, std::vector<PlainPage>& pages);

// Shorthands.
Page photo_page(uint32_t image_width, uint32_t image_height, uint32_t seed,
                Coding coding = Coding::jpeg, double width_pts = a4_width_pts,
                double height_pts = a4_height_pts);
Page text_page(std::string text, double width_pts = a4_width_pts,
               double height_pts = a4_height_pts);

}  // namespace pdf_fixtures
