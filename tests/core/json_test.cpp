/*
 * Pins the JSON text that core produces: json_float and display_float for doubles, json_string's
 * escaping and its replacement of invalid UTF-8, and the layout of json_compact and json_pretty
 * for ordered and sorted objects.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"

using nlohmann::ordered_json;

namespace {

// json is the expected json_float output and display the expected display_float output.
struct FloatCase {
  double value;
  std::string_view json;
  std::string display;
};

TEST(JsonFloat, ShortestFormLaidOutForJsonAndForMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers always keep ".0". JSON switches to exponent form at 1e16 (1e15 stays positional)
  // and below 1e-5 (0.00001 stays, 9.5e-6 does not). Display always writes every digit, e.g.
  // 9.5e-6 as "0.0000095". Non-finite values are null in JSON and NaN or inf for display.
  const FloatCase cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {2.0, "2.0", "2.0"},
      {15.0, "15.0", "15.0"},
      {100.0, "100.0", "100.0"},
      {12.34, "12.34", "12.34"},
      {-2.5, "-2.5", "-2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {0.45, "0.45", "0.45"},
      {33.333333333333336, "33.333333333333336", "33.333333333333336"},
      {0.00001, "0.00001", "0.00001"},
      {0.000012, "0.000012", "0.000012"},
      {9.5e-6, "9.5e-6", "0.0000095"},
      {1e-7, "1e-7", "0.0000001"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
      {1e16, "1e16", "10000000000000000.0"},
      {1.5e17, "1.5e17", "150000000000000000.0"},
      {-1e16, "-1e16", "-10000000000000000.0"},
      {1.8446744073709552e19, "1.8446744073709552e19", "18446744073709552000.0"},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {1e300, "1e300", "1" + std::string(300, '0') + ".0"},
      {std::nan(""), "null", "NaN"},
      {inf, "null", "inf"},
      {-inf, "null", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(core::json_float(c.value), c.json);
    EXPECT_EQ(core::display_float(c.value), c.display);
    // strtod must parse the JSON text back to the identical double, so the short form loses
    // nothing. Non-finite values are skipped because "null" does not parse.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(std::string(c.json).c_str(), nullptr), c.value);
    }
  }
}

TEST(JsonString, EscapesControlsAndKeepsUtf8) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string_view("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Exportación… ✓ 🎞", "\"Exportación… ✓ 🎞\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x80", "\"cut \xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(core::json_string(c.text), c.json);
  }
}

TEST(JsonWriter, CompactKeepsKeyOrderAndWritesEveryKind) {
  // The unsigned maximum is written exactly, 100.0 keeps its ".0", and empty containers are
  // written as [] and {}.
  ordered_json value = {{"pct", 100.0},
                        {"label", "Listo"},
                        {"code", -1},
                        {"big", 18446744073709551615ULL},
                        {"ok", true},
                        {"none", nullptr},
                        {"list", {1, 2.5, "x"}},
                        {"empty_list", ordered_json::array()},
                        {"empty_map", ordered_json::object()}};
  EXPECT_EQ(core::json_compact(value),
            R"({"pct":100.0,"label":"Listo","code":-1,"big":18446744073709551615,"ok":true,)"
            R"("none":null,"list":[1,2.5,"x"],"empty_list":[],"empty_map":{}})");
}

TEST(JsonWriter, PrettyUsesTwoSpacesAndNoFinalLineBreak) {
  ordered_json value = {{"title", "Catálogo"},
                        {"pages", {{{"n", 1}}, {{"n", 2}}}},
                        {"empty_list", ordered_json::array()},
                        {"empty_map", ordered_json::object()},
                        {"ratio", 0.7}};
  // Nesting is indented two spaces per level, empty containers stay on one line, and there is no
  // final line break. A bare scalar or an empty array is written as is.
  EXPECT_EQ(core::json_pretty(value),
            "{\n"
            "  \"title\": \"Catálogo\",\n"
            "  \"pages\": [\n"
            "    {\n"
            "      \"n\": 1\n"
            "    },\n"
            "    {\n"
            "      \"n\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"ratio\": 0.7\n"
            "}");
  EXPECT_EQ(core::json_pretty(ordered_json("x")), "\"x\"");
  EXPECT_EQ(core::json_pretty(ordered_json::array()), "[]");
}

TEST(JsonWriter, SortedJsonWritesKeysInByteOrder) {
  // Plain nlohmann::json keeps its keys sorted, so "B" (0x42) comes before "a" and "b". 1e16 keeps
  // the same exponent form as json_float.
  nlohmann::json value = nlohmann::json::parse(R"({"b":1,"a":[1e16,0.5],"B":null})");
  EXPECT_EQ(core::json_compact(value), R"({"B":null,"a":[1e16,0.5],"b":1})");
}

}  // namespace
