// The audio exports as the page calls them: through build/solvane-invoke and the real dispatch.

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fixture = testing_support::fixture;

// The driver's stdout split into progress payloads and its final answer line.
struct DriverLines {
  std::vector<std::string> events;  // "export-progress" payloads as sent, in order
  std::string answer;                  // the last line: "resolve …" or "reject …"
};

// A line with the event prefix becomes an event with the prefix removed; any other line overwrites
// answer, so the last such line wins.
DriverLines split_driver_output(const std::string& out) {
  DriverLines lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    constexpr std::string_view event_prefix = "event export-progress ";
    if (line.starts_with(event_prefix)) {
      lines.events.push_back(line.substr(event_prefix.size()));
    } else {
      lines.answer = line;
    }
  }
  return lines;
}

// Builds {"args": {...}} for the driver; audioFormat is added only when given, so the MP3 case
// sends no format key.
std::string payload(const std::string& input, const std::string& output,
                    std::optional<std::string> format = std::nullopt) {
  nlohmann::json args = {{"ffmpegPath", "/usr/bin/ffmpeg"},
                         {"ffprobePath", "/usr/bin/ffprobe"},
                         {"inputPath", input},
                         {"outputPath", output},
                         {"audioBitrateKbps", 192}};
  if (format) args["audioFormat"] = *format;
  return nlohmann::json{{"args", args}}.dump();
}

// Checks that each export resolves with its output path, writes the file, and reports progress
// that opens at 0, closes at 100 "Listo", and in between carries the command's own label at no
// more than 99.
TEST(AudioExportThroughDispatch, ResolvesWithTheOutputPathAfterTheProgressSequence) {
  testing_support::TempDir dir;
  struct Case {
    std::string command;
    std::string_view input;
    std::optional<std::string> format;
    std::string output;
    std::string label;
  };
  // The output names hold a space and a subdirectory, so the path reaches ffmpeg with both.
  const Case cases[] = {
      {"export_mp3", fixture::kClip, std::nullopt, "from video/clip.mp3", "Extrayendo audio MP3…"},
      {"transcode_audio_export", fixture::kAudioOnly, "wav", "from audio/clip.wav",
       "Convirtiendo audio…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string output = (dir / c.output).string();
    auto outcome = testing_support::run_invoke(
        c.command, payload(testing_support::media_fixture(c.input).string(), output, c.format));
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const DriverLines lines = split_driver_output(outcome.out);
    EXPECT_EQ(lines.answer, "resolve " + nlohmann::json(output).dump());
    EXPECT_TRUE(fs::is_regular_file(output));
    ASSERT_GE(lines.events.size(), 2u);
    EXPECT_EQ(lines.events.front(), R"({"pct":0.0,"label":"Preparando conversión…"})");
    EXPECT_EQ(lines.events.back(), R"({"pct":100.0,"label":"Listo"})");
    // Covers only the middle events, index 1 to size−2; with exactly two events the loop does
    // nothing.
    for (size_t i = 1; i + 1 < lines.events.size(); ++i) {
      const auto event = nlohmann::json::parse(lines.events[i]);
      EXPECT_EQ(event["label"], c.label);
      EXPECT_LE(event["pct"].get<double>(), 99.0);
    }
  }
}

// Each failing export exits with status 1 and rejects with the check's text or ffmpeg's. Only the
// ffmpeg failure sends progress, because it fails after the export has started.
TEST(AudioExportThroughDispatch, RejectsWithTheCheckOrFfmpegText) {
  testing_support::TempDir dir;
  struct Case {
    std::string name;
    std::string payload;
    std::string rejection;
    bool events;
  };
  const std::string clip = testing_support::media_fixture(fixture::kClip).string();
  testing_support::TempDir other;
  // Nobody can make a file below a file.
  const fs::path notes = testing_support::write_file(other / "notes.txt", "notes");
  const Case cases[] = {
      {"video without audio",
       payload(testing_support::media_fixture(fixture::kVideoOnly).string(),
               (dir / "out/a.mp3").string()),
       "El archivo no tiene pista de audio.", false},
      {"ffmpeg cannot write there", payload(clip, (notes / "a.mp3").string()),
       "FFmpeg falló al exportar:\n" + (notes / "a.mp3").string() + ": Not a directory", true},
      {"a kernel file system", payload(clip, "/proc/solvane-test.mp3"),
       "No se pudo crear el archivo de salida (/proc/solvane-test.mp3): no es un archivo regular", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = testing_support::run_invoke("export_mp3", c.payload);
    EXPECT_EQ(outcome.status, 1);
    const DriverLines lines = split_driver_output(outcome.out);
    EXPECT_EQ(lines.answer, "reject " + nlohmann::json(c.rejection).dump());
    EXPECT_EQ(lines.events.empty(), !c.events);
  }
  // Only the first case writes into dir, so an empty dir shows that its rejection left neither
  // "out" nor a file behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
