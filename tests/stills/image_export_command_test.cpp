/*
 * Runs the image export end to end through the command handler, the way the page calls
 * transcode_image_export: arguments arrive as JSON, progress goes out as 'export-progress' events,
 * and a single answer comes back through a responder. invoke gives the handler a stand-alone
 * application handle that records events, then blocks on a promise until the responder fires, so
 * each test sees the answer and the full event list together. The tests pin the event sequence of
 * a successful export and the early stop on a decoding failure. They also check that argument
 * checks reject before any work starts and that the command clamps quality.
 */
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/json.h"
#include "image_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using stills_testing::gradient;
using stills_testing::read_back;
using stills_testing::save;
using testing_support::TempDir;
using testing_support::write_script;

// One finished command: resolved is false when the responder rejected, and answer then holds the
// JSON-encoded error text.
struct Outcome {
  bool resolved = false;
  std::string answer;               // JSON text
  std::vector<std::string> events;  // "export-progress" payloads, in order
};

// Runs `transcode_image_export` through the command handler, as the page calls it.
Outcome invoke(nlohmann::json args) {
  // Shared pointers keep the event list and its mutex alive for as long as any copy of the emit
  // callback exists, and the mutex guards against events emitted from another thread.
  auto events = std::make_shared<std::vector<std::string>>();
  auto lock = std::make_shared<std::mutex>();
  AppHandle app;
  app.emit = [events, lock](std::string_view event, const std::string& payload) {
    std::lock_guard guard(*lock);
    if (event == "export-progress") events->push_back(payload);
  };
  std::promise<std::pair<bool, std::string>> answered;
  // The handler returns once the command is taken; the answer comes later through this responder,
  // and get() below waits for it.
  Responder responder{[&answered](bool resolved, std::string json) { answered.set_value({resolved, json}); }};
  EXPECT_TRUE(commands::handle_invocation(
      Invocation{"transcode_image_export", nlohmann::json{{"args", std::move(args)}}, app, responder}));
  auto [resolved, answer] = answered.get_future().get();
  // Locked again before copying, so any emit still under way finishes before the list is read.
  std::lock_guard guard(*lock);
  return {resolved, answer, *events};
}

// Defaults describe a typical request: WebP at quality 95, scaled to the hd_720 preset, with the
// system ffmpeg; tests pass an empty preset or program path to reach the checks.
nlohmann::json args_for(const fs::path& input, const fs::path& output, const std::string& format = "webp",
                        int quality = 95, const std::string& preset = "hd_720",
                        const std::string& ffmpeg = "/usr/bin/ffmpeg") {
  return {{"ffmpegPath", ffmpeg},   {"inputPath", input.string()}, {"outputPath", output.string()},
          {"imageFormat", format},  {"imageQuality", quality},     {"resolutionPreset", preset}};
}

TEST(TranscodeImageExport, AnswersTheOutputPathAfterTheWholeProgressSequence) {
  TempDir dir;
  const auto input = save(gradient(1600, 900), dir / "in.jpg");
  const auto output = dir / "exports" / "out.webp";
  const Outcome outcome = invoke(args_for(input, output));
  ASSERT_TRUE(outcome.resolved) << outcome.answer;
  EXPECT_EQ(outcome.answer, core::json_string(output.string()));
  // The percentages are fixed steps, not measured progress: 2 is the command's own, 5 to 35 cover
  // reading and scaling, 45 and 92 cover encoding and saving WebP, and 100 comes after the file is
  // written.
  EXPECT_EQ(outcome.events, (std::vector<std::string>{
                                R"({"pct":2.0,"label":"Preparando conversión…"})",
                                R"({"pct":5.0,"label":"Leyendo imagen…"})",
                                R"({"pct":28.0,"label":"Imagen cargada"})",
                                R"({"pct":32.0,"label":"Ajustando resolución…"})",
                                R"({"pct":35.0,"label":"Resolución lista"})",
                                R"({"pct":45.0,"label":"Codificando WebP…"})",
                                R"({"pct":92.0,"label":"Guardando WebP…"})",
                                R"({"pct":100.0,"label":"Listo"})",
                            }));
  const auto result = read_back(output);
  // 1600 × 900 scaled to a height of 720 gives a width of 1600 × 720 / 900 = 1280.
  EXPECT_EQ(result.width(), 1280);
  EXPECT_EQ(result.height(), 720);
}

TEST(TranscodeImageExport, ChecksRunBeforeAnyJobStarts) {
  TempDir dir;
  const auto input = save(gradient(8, 8), dir / "in.png");
  const auto marker = dir / "started";
  const auto impostor = write_script(dir / "ffplay", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  struct Case {
    nlohmann::json args;
    std::string rejection;
  };
  // The impostor is refused by its name, ffplay, and an empty program path is refused as invalid;
  // in both cases the input itself is valid.
  const Case cases[] = {
      {args_for(input, dir / "o.jpg", "jpeg", 90, "", impostor.string()), "program not allowed: ffplay"},
      {args_for(input, dir / "o.jpg", "jpeg", 90, "", ""), "invalid program path"},
      {args_for(dir / "missing.png", dir / "o.jpg"), "No se encontró el archivo de entrada: " + (dir / "missing.png").string()},
      {args_for(dir.path(), dir / "o.jpg"), "No se encontró el archivo de entrada: " + dir.path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rejection);
    const Outcome outcome = invoke(c.args);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.answer, core::json_string(c.rejection));
    EXPECT_TRUE(outcome.events.empty());
  }
  // Checked once after every case: had any job started, the impostor would have left its marker or
  // a conversion would have written o.jpg.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(dir / "o.jpg"));
}

TEST(TranscodeImageExport, AFailedConversionStopsTheSequenceWithoutListo) {
  TempDir dir;
  const auto input = testing_support::write_file(dir / "broken.xyz", "not an image");
  // Bytes that no tier can decode: the events stop after the read step, so the page never receives
  // the final 100 for a failed export.
  const Outcome outcome = invoke(args_for(input, dir / "out.jpg", "jpeg"));
  ASSERT_FALSE(outcome.resolved);
  EXPECT_TRUE(outcome.answer.starts_with(R"("No se pudo decodificar la imagen:\n)")) << outcome.answer;
  EXPECT_EQ(outcome.events, (std::vector<std::string>{R"({"pct":2.0,"label":"Preparando conversión…"})",
                                                      R"({"pct":5.0,"label":"Leyendo imagen…"})"}));
}

TEST(TranscodeImageExport, QualityOutsideOneToHundredIsClampedByTheCommand) {
  TempDir dir;
  const auto input = save(gradient(64, 64), dir / "in.png");
  // Quality 0 must give a file byte for byte equal to quality 1, and 255 one equal to 100; the
  // size is kept, so quality is the only thing that differs between each pair.
  for (auto [quality, same_as] : {std::pair{0, 1}, std::pair{255, 100}}) {
    SCOPED_TRACE(quality);
    const auto clamped = dir / ("clamped" + std::to_string(quality) + ".jpg");
    const auto plain = dir / ("plain" + std::to_string(same_as) + ".jpg");
    ASSERT_TRUE(invoke(args_for(input, clamped, "jpeg", quality, "original")).resolved);
    ASSERT_TRUE(invoke(args_for(input, plain, "jpeg", same_as, "original")).resolved);
    EXPECT_EQ(testing_support::read_file(clamped), testing_support::read_file(plain));
  }
}

}  // namespace
