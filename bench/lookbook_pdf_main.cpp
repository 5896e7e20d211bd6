// lookbook-bench-pdf OUTPUT PAGES [WIDTH HEIGHT]: writes the lookbook benchmark's catalogue, an
// A4 PDF of PAGES full-page photographs (JPEG, WIDTH × HEIGHT pixels, 1240 × 1754 by default:
// 150 dpi), each page different.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "stills/pdf_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: lookbook-bench-pdf OUTPUT PAGES [WIDTH HEIGHT]\n");
    return 2;
  }
  const auto pages = static_cast<uint32_t>(std::stoul(argv[2]));
  const auto width = static_cast<uint32_t>(argc == 5 ? std::stoul(argv[3]) : 1240);
  const auto height = static_cast<uint32_t>(argc == 5 ? std::stoul(argv[4]) : 1754);
  try {
    pdf_fixtures::write_pdf(argv[1], pages, [&](uint32_t index) {
      return pdf_fixtures::photo_page(width, height, index + 1);
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lookbook-bench-pdf: %s\n", error.what());
    return 1;
  }
  return 0;
}
