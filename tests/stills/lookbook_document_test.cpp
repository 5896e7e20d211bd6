/*
 * Checks the lookbook document helpers against fixed cases: the title from a path, the slug from a
 * title, the aspect-ratio label, the orientation from point sizes, and the probe's compact JSON.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "stills/lookbook_document.h"

namespace lookbook_export {
namespace {

TEST(LookbookDocument, TitleIsTheFileStem) {
  struct Case {
    std::string_view path;
    std::string_view title;
  };
  // Only the last extension is dropped, and a leading-dot name keeps its dot; a stem that is not
  // valid UTF-8 falls back to "catalogo".
  const Case cases[] = {
      {"/docs/Catálogo Primavera 2025.pdf", "Catálogo Primavera 2025"},
      {"a.b.pdf", "a.b"},
      {"/docs/sin extensión", "sin extensión"},
      {"/docs/.oculto", ".oculto"},
      {"/docs/\xff\xfe.pdf", "catalogo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(document_title(c.path), c.title);
  }
}

TEST(LookbookDocument, SlugFoldsAccentsAndJoinsSeparators) {
  struct Case {
    std::string_view title;
    std::string_view slug;
  };
  // Letters without a plain fold (Ł, Ð, Þ, ŋ) are dropped, and a dot is dropped without a join.
  // Runs of spaces, including no-break and ideographic ones, become one hyphen. A title left empty
  // falls back to "catalogo".
  const Case cases[] = {
      {"Catálogo Primavera 2025", "catalogo-primavera-2025"},
      {" -- Ñandú__Verano -- ", "nandu-verano"},
      {"Lookbook SS26 (final)", "lookbook-ss26-final"},
      {"Straße", "strase"},
      {"ŁÓDŹ", "od"},
      {"春夏コレクション", "catalogo"},
      {"a.b", "ab"},
      {"a .b", "a-b"},
      {"a\u00A0\u3000b\u2007c", "a-b-c"},
      {"ÀÉÎÕÜÝÿ ĀĒĪŌŪŶ", "aeiouyy-aeiouy"},
      {"Ð×Þð÷þ Ćđ Ĝĩ Ĳŋ Ŕũ Ŵŵ x", "x"},
      {"---", "catalogo"},
      {"", "catalogo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(document_slug(c.title), c.slug);
  }
}

TEST(LookbookDocument, AspectLabelIsTheNearestCommonRatioOrTheReducedPair) {
  struct Case {
    uint32_t width, height;
    std::string_view label;
  };
  // 1358 × 1920 is labelled 2:3, yet its transpose is not labelled 3:2 and falls to the pair
  // reduced by 2, 960:679; a zero side gives 1:1.
  const Case cases[] = {
      {1358, 1920, "2:3"},    {1920, 1358, "960:679"}, {1484, 1920, "3:4"},
      {2560, 1080, "21:9"},   {1700, 1000, "16:9"},    {1000, 3000, "1:3"},
      {1920, 1920, "1:1"},    {0, 1080, "1:1"},        {1080, 0, "1:1"},
      {1080, 1350, "4:5"},    {1080, 1920, "9:16"},    {3000, 2000, "3:2"},
      {4000, 3000, "4:3"},    {1, 4294967295u, "1:4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(aspect_ratio_label(c.width, c.height), c.label);
  }
}

TEST(LookbookDocument, OrientationFollowsThePointSize) {
  EXPECT_EQ(document_orientation(841.89, 595.276), "landscape");
  EXPECT_EQ(document_orientation(595.276, 841.89), "portrait");
  EXPECT_EQ(document_orientation(600, 600), "portrait");
  // 1.0 + 1e-17 rounds to exactly 1.0 as a double, so this is a tie, and ties are portrait.
  EXPECT_EQ(document_orientation(1.0 + 1e-17, 1.0), "portrait");
}

TEST(LookbookDocument, ProbeWritesCompactJsonInFieldOrder) {
  // The labels come from the pixel sides (2:3) and the point sides (portrait); the expected string
  // fixes the field order.
  const PdfDocumentProbe probe =
      build_document_probe("/x/Catálogo Primavera 2025.pdf", 24, 1358, 1920, 595.276, 841.89);
  EXPECT_EQ(core::json_compact(to_json(probe)),
            R"({"id":"catalogo-primavera-2025","title":"Catálogo Primavera 2025","pagesCount":24,)"
            R"("width":1358,"height":1920,"aspectRatio":"2:3","orientation":"portrait"})");
}

}  // namespace
}  // namespace lookbook_export
