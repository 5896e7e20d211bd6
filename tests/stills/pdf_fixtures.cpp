/*
 * Writes PDF test documents in two ways: through cairo's PDF surface, for pages of placed images
 * and text, and through PlainPdf, which assembles objects by hand for /Rotate, crop boxes and
 * inline images. The module also makes deterministic pixels and encodes them as JPEG through vips.
 * JPEG bytes are made once and stored back into the caller's page structs. They are then attached
 * to cairo image surfaces as MIME data, so the PDF embeds them unchanged. The cairo path creates
 * one surface, sizes each page, draws images and then text, ends the page, and checks the status
 * after finishing.
 */
#include "stills/pdf_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <vips/vips8>

#include "stills/image_library.h"

namespace pdf_fixtures {
namespace {

// These deleters destroy surfaces and contexts on every exit, including a throw from check.
struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

// Scrambles a 32-bit value with shifts and multiplications that wrap modulo 2^32, so neighbouring
// inputs such as consecutive seeds or pixel indices give unrelated outputs.
uint32_t mix(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352d;
  value ^= value >> 15;
  value *= 0x846ca68b;
  value ^= value >> 16;
  return value;
}

// Clamping before the cast makes sums outside 0–255 saturate instead of wrapping; the fraction is
// truncated.
uint8_t to_byte(double value) { return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0)); }

void check(cairo_status_t status, const char* step) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string(step) + ": " + cairo_status_to_string(status));
  }
}

// The pixels as a cairo image, with the JPEG bytes attached so that the PDF embeds them as is.
SurfacePtr image_surface(const PlacedImage& image) {
  const RgbPixels& pixels = image.pixels;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pixels.width),
                                                static_cast<int>(pixels.height)));
  check(cairo_surface_status(surface.get()), "image surface");
  // cairo needs flush before its buffer is written directly and mark_dirty afterwards.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (uint32_t y = 0; y < pixels.height; ++y) {
    // Rows are addressed by stride, which cairo may pad beyond width × 4 bytes.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (uint32_t x = 0; x < pixels.width; ++x) {
      const uint8_t* rgb = &pixels.bytes[(static_cast<size_t>(y) * pixels.width + x) * 3];
      // RGB24 holds one 32-bit word per pixel with red in bits 16–23 and the top byte unused, so
      // writing whole words works on either byte order.
      row[x] = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    }
  }
  cairo_surface_mark_dirty(surface.get());
  if (image.coding == Coding::jpeg) {
    // cairo releases the attached buffer with std::free, so the copy comes from malloc.
    auto* copy = static_cast<unsigned char*>(std::malloc(image.jpeg.size()));
    std::memcpy(copy, image.jpeg.data(), image.jpeg.size());
    check(cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, copy,
                                      image.jpeg.size(), std::free, copy),
          "JPEG data");
  }
  return surface;
}

SurfacePtr mask_surface(const PlacedImage& image) {
  const RgbPixels& pixels = image.pixels;
  // A8 takes one byte per pixel, so a mask of any other length cannot line up with the image.
  if (image.soft_mask.size() != size_t{pixels.width} * pixels.height) {
    throw std::runtime_error("a soft mask needs one level per pixel");
  }
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(pixels.width),
                                                static_cast<int>(pixels.height)));
  check(cairo_surface_status(surface.get()), "mask surface");
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (uint32_t y = 0; y < pixels.height; ++y) {
    // Copies width bytes per row and leaves the stride's padding as it is.
    std::memcpy(data + static_cast<size_t>(y) * stride, &image.soft_mask[size_t{y} * pixels.width],
                pixels.width);
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void draw_image(cairo_t* context, const Page& page, const PlacedImage& image) {
  const SurfacePtr surface = image_surface(image);
  // save and restore keep each image's transform and source away from the next image and from the
  // text.
  cairo_save(context);
  cairo_translate(context, image.x * page.width_pts, image.y * page.height_pts);
  // Fractions of the page become points per pixel. For example, a 40-pixel-wide image of width 1
  // on A4 is scaled by 595.276 / 40 ≈ 14.88, so the image exactly covers its box.
  cairo_scale(context, image.width * page.width_pts / image.pixels.width,
              image.height * page.height_pts / image.pixels.height);
  cairo_set_source_surface(context, surface.get(), 0, 0);
  // Without /Interpolate, as catalogue layouts usually export their photographs.
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_FAST);
  if (image.soft_mask.empty()) {
    cairo_paint(context);
  } else {
    // A mask of the image's own size: cairo writes the pair as one image with its /SMask.
    cairo_mask_surface(context, mask_surface(image).get(), 0, 0);
  }
  cairo_restore(context);
}

void draw_text(cairo_t* context, const std::string& text) {
  cairo_save(context);
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_select_font_face(context, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(context, 18);
  // cairo's y axis runs down, so the baseline is 72 points below the top edge and 36 points in
  // from the left.
  cairo_move_to(context, 36, 72);
  cairo_show_text(context, text.c_str());
  cairo_restore(context);
}

// A PDF assembled from object bodies, numbered from 1 in order, with its cross-reference table.
class PlainPdf {
 public:
  // The number the next object gets.
  int next() const { return static_cast<int>(objects_.size()) + 1; }
  // Objects are numbered from 1 in insertion order, so the returned number is the vector's new
  // size.
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return next() - 1;
  }
  int add_stream(std::string dictionary_entries, const std::string& data) {
    // /Length counts only the data; the newline before endstream is the allowed end-of-line marker
    // and is not counted.
    return add(fmt::format("<< {} /Length {} >>\nstream\n", dictionary_entries, data.size()) +
               data + "\nendstream");
  }
  // Lets an object take its number before its body is known.
  void replace(int number, std::string body) { objects_[number - 1] = std::move(body); }
  std::string bytes(int root) const {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects_.size(); ++i) {
      // Each object's byte offset is recorded before the object is written, in object order, for
      // the table.
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n", i + 1) + objects_[i] + "\nendobj\n";
    }
    const size_t table = out.size();
    // Entry 0 heads the free list, and each entry is exactly 20 bytes (10-digit offset, 5-digit
    // generation, n, spaces and newline), as the PDF format requires.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects_.size() + 1);
    for (size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    // startxref gives the table's offset so that readers can find it from the file's end; /Size
    // includes entry 0, and root must be the catalog's number.
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects_.size() + 1, root, table);
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

std::string raw_rgb(const RgbPixels& pixels) {
  // An inline image's data follows ID as raw, unencoded bytes.
  return std::string(pixels.bytes.begin(), pixels.bytes.end());
}

}  // namespace

void write_plain_pdf(const std::filesystem::path& path, std::vector<PlainPage>& pages) {
  PlainPdf pdf;
  // The catalog and page tree are reserved as objects 1 and 2 so that each page can name its
  // parent before the kid list exists; their bodies are filled in after the loop. With no pages,
  // the tree gets empty Kids and a Count of 0.
  const int catalog = pdf.add("");
  const int tree = pdf.add("");
  std::string kids;
  for (PlainPage& page : pages) {
    std::string content;
    std::string resources;
    if (page.photo.width > 0) {
      if (page.photo_jpeg.empty()) page.photo_jpeg = jpeg_bytes(page.photo);
      const int image = pdf.add_stream(
          fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 /Filter /DCTDecode",
                      page.photo.width, page.photo.height),
          page.photo_jpeg);
      resources = fmt::format("/XObject << /Photo {} 0 R >>", image);
      // Image space is a unit square, so scaling by the page's points stretches the photo over the
      // whole stored page.
      content += fmt::format("q {} 0 0 {} 0 0 cm /Photo Do Q\n", page.width_pts, page.height_pts);
    }
    if (page.square_pts > 0) {
      content += fmt::format("0 g 36 36 {0} {0} re f\n", page.square_pts);
    }
    if (page.inline_image.width > 0) {
      const RgbPixels& logo = page.inline_image;
      // The width is 36 points and the height 36 × h / w, which keeps the proportions: a 20 by 10
      // logo is drawn 36 by 18.
      content += fmt::format("q 36 0 0 {} 0 0 cm BI /W {} /H {} /CS /RGB /BPC 8 ID ",
                             36.0 * logo.height / logo.width, logo.width, logo.height) +
                 raw_rgb(logo) + "\nEI Q\n";
    }
    std::string boxes = fmt::format("/MediaBox [0 0 {} {}]", page.width_pts, page.height_pts);
    if (page.bleed_pts > 0) {
      // Bands in order: bottom and top strips of full width, then left and right strips of full
      // height, each as thick as the bleed.
      const double bleed = page.bleed_pts;
      const double media_width = page.width_pts + 2 * bleed;
      const double media_height = page.height_pts + 2 * bleed;
      // The bleed as four black bands, then the page's own drawing moved onto the page.
      content = fmt::format("0 g 0 0 {0} {2} re f 0 {3} {0} {2} re f 0 0 {2} {1} re f {4} 0 {2} {1} re f\n",
                            media_width, media_height, bleed, media_height - bleed, media_width - bleed) +
                fmt::format("q 1 0 0 1 {0} {0} cm\n", bleed) + content + "Q\n";
      // A bleed of 9 on a 400 by 600 page gives a 418 by 618 media box and a crop box of [9 9 409
      // 609], exactly where the translated drawing lands.
      boxes = fmt::format("/MediaBox [0 0 {} {}] /CropBox [{} {} {} {}]", media_width, media_height,
                          bleed, bleed, page.width_pts + bleed, page.height_pts + bleed);
    }
    const int contents = pdf.add_stream("", content);
    kids += fmt::format("{} 0 R ", pdf.add(fmt::format(
        "<< /Type /Page /Parent {} 0 R {} /Rotate {} /Contents {} 0 R /Resources << {} >> >>",
        tree, boxes, page.rotate, contents, resources)));
  }
  pdf.replace(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  pdf.replace(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));

  // Binary mode keeps the file's bytes equal to the offsets in the cross-reference table.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  const std::string bytes = pdf.bytes(catalog);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs even after a short write, and either failure throws.
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
}

RgbPixels photo_pixels(uint32_t width, uint32_t height, uint32_t seed) {
  // Per-column and per-row waves plus grain: costs a table look-up per pixel, looks like a photo
  // to a codec (smooth areas, edges, noise).
  const double phase = (mix(seed) % 1000) / 159.0;
  std::vector<double> across(width), down(height);
  for (uint32_t x = 0; x < width; ++x) {
    const double u = static_cast<double>(x) / width;
    across[x] = 70 * std::sin(u * 9.0 + phase) + 25 * std::sin(u * 61.0 + 2 * phase);
  }
  for (uint32_t y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    down[y] = 60 * std::cos(v * 7.0 + phase) + 20 * std::sin(v * 83.0 - phase);
  }
  RgbPixels pixels{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  uint8_t* out = pixels.bytes.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double base = 128 + across[x] + down[y];
      // The hash's low four bits minus 8 give grain from -8 to 7; mixing the seed with the pixel
      // index gives every pixel of every seed its own noise.
      const double grain = static_cast<double>(mix(seed * 2654435761u + y * width + x) & 15) - 8;
      *out++ = to_byte(base + grain);
      *out++ = to_byte(base * 0.8 + across[x] * 0.5 + 30 + grain);
      *out++ = to_byte(255 - base + down[y] * 0.3 + grain);
    }
  }
  return pixels;
}

RgbPixels striped_pixels(uint32_t width, uint32_t height) {
  RgbPixels pixels{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  uint8_t* out = pixels.bytes.data();
  for (uint32_t y = 0; y < height; ++y) {
    // Each channel stays between 7.5 and 247.5 (127.5 ± 120), so the casts need no clamp.
    const double down = std::sin(2 * M_PI * y / 13);
    for (uint32_t x = 0; x < width; ++x) {
      const double across = std::sin(2 * M_PI * x / 11);
      *out++ = static_cast<uint8_t>(127.5 + 60 * across + 60 * down);
      *out++ = static_cast<uint8_t>(127.5 + 120 * across);
      *out++ = static_cast<uint8_t>(127.5 + 120 * down);
    }
  }
  return pixels;
}

std::string jpeg_bytes(const RgbPixels& pixels, int quality) {
  image_library::start();
  // The image has 3 bands of unsigned chars read from pixels.bytes; the const_cast only satisfies
  // the signature.
  const vips::VImage image = vips::VImage::new_from_memory(
      const_cast<uint8_t*>(pixels.bytes.data()), pixels.bytes.size(),
      static_cast<int>(pixels.width), static_cast<int>(pixels.height), 3, VIPS_FORMAT_UCHAR);
  VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", quality));
  size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  // The bytes are copied into the string before the blob's reference is dropped.
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

void write_pdf(const std::filesystem::path& path, uint32_t count,
               const std::function<Page(uint32_t index)>& page_at) {
  // Zero pages throw before any file is created.
  if (count == 0) throw std::runtime_error("a PDF needs a page");
  // The surface starts at A4, but each page sets its own size before anything is drawn on it.
  SurfacePtr document(cairo_pdf_surface_create(path.c_str(), a4_width_pts, a4_height_pts));
  check(cairo_surface_status(document.get()), "PDF surface");
  const ContextPtr context(cairo_create(document.get()));
  for (uint32_t index = 0; index < count; ++index) {
    Page page = page_at(index);
    cairo_pdf_surface_set_size(document.get(), page.width_pts, page.height_pts);
    // Images come before text, so the text lands on top.
    for (PlacedImage& image : page.images) {
      if (image.coding == Coding::jpeg && image.jpeg.empty()) image.jpeg = jpeg_bytes(image.pixels);
      draw_image(context.get(), page, image);
    }
    if (!page.text.empty()) draw_text(context.get(), page.text);
    cairo_show_page(context.get());
  }
  // Errors from drawing show in the status that is checked after finish.
  cairo_surface_finish(document.get());
  check(cairo_surface_status(document.get()), "PDF");
}

void write_pdf(const std::filesystem::path& path, std::vector<Page>& pages) {
  // The bytes are filled into the caller's pages first, because page_at returns copies and bytes
  // made in the other overload would stay in those copies.
  for (Page& page : pages) {
    for (PlacedImage& image : page.images) {
      if (image.coding == Coding::jpeg && image.jpeg.empty()) image.jpeg = jpeg_bytes(image.pixels);
    }
  }
  write_pdf(path, static_cast<uint32_t>(pages.size()), [&pages](uint32_t index) { return pages[index]; });
}

Page photo_page(uint32_t image_width, uint32_t image_height, uint32_t seed, Coding coding,
                double width_pts, double height_pts) {
  // A single image with the default placement fills the page.
  Page page{.width_pts = width_pts, .height_pts = height_pts};
  page.images.push_back(PlacedImage{.pixels = photo_pixels(image_width, image_height, seed),
                                    .coding = coding});
  return page;
}

Page text_page(std::string text, double width_pts, double height_pts) {
  return Page{.width_pts = width_pts, .height_pts = height_pts, .text = std::move(text)};
}

}  // namespace pdf_fixtures
