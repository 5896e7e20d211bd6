/*
 * Checks that emit_export_progress sends exactly one "export-progress" event per call, with a
 * compact JSON payload that puts pct before label. A pct that is not finite is sent as null. A
 * send that throws, or an AppHandle whose emit was never set, does not reach the caller.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/progress.h"

namespace {

struct Emitted {
  std::string event;
  std::string payload;
};

TEST(EmitExportProgress, SendsCompactPayloadWithPctThenLabel) {
  struct Case {
    double pct;
    std::string_view label;
    std::string_view payload;
  };
  // Whole percentages keep their ".0" (2 gives 2.0). A tiny value keeps exponent form (9.5e-6).
  // NaN and INFINITY both become null. The label's quotes and line break are escaped, and its
  // UTF-8 passes through unchanged.
  const Case cases[] = {
      {100, "Listo", R"({"pct":100.0,"label":"Listo"})"},
      {2, "Iniciando instalación…", R"({"pct":2.0,"label":"Iniciando instalación…"})"},
      {0, "Preparando", R"({"pct":0.0,"label":"Preparando"})"},
      {42.5, "línea \"citada\"\n", R"({"pct":42.5,"label":"línea \"citada\"\n"})"},
      {9.5e-6, "", R"({"pct":9.5e-6,"label":""})"},
      {std::nan(""), "Codificando", R"({"pct":null,"label":"Codificando"})"},
      {INFINITY, "x", R"({"pct":null,"label":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<Emitted> sent;
    AppHandle app;
    // Records every call by reference, so the assertions below can count the sends and check the
    // event name and payload.
    app.emit = [&](std::string_view event, const std::string& payload) {
      sent.push_back({std::string(event), payload});
    };
    emit_export_progress(app, c.pct, c.label);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "export-progress");
    EXPECT_EQ(sent[0].payload, c.payload);
  }
}

TEST(EmitExportProgress, AFailedSendIsIgnored) {
  AppHandle throwing;
  throwing.emit = [](std::string_view, const std::string&) { throw std::runtime_error("no page"); };
  EXPECT_NO_THROW(emit_export_progress(throwing, 50, "Codificando"));
  // A default-constructed AppHandle, with emit never assigned, must not throw either.
  EXPECT_NO_THROW(emit_export_progress(AppHandle{}, 50, "Codificando"));
}

}  // namespace
