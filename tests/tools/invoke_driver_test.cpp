// The media tool commands as the page reaches them: through the real dispatch of the driver.

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "tools/bundled_tools.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::media_fixture;
namespace fixture = testing_support::fixture;

// The driver's exit status and its single answer line, each compared whole in the tests below.
struct DriverAnswer {
  int status;
  std::string line;  // "resolve <json>" or "reject <json string>", without the line break
};

// Runs the command through run_invoke with the payload serialized as JSON text; an empty object is
// the default. Only one trailing line break is dropped.
DriverAnswer invoke(const std::string& command, const json& payload = json::object()) {
  testing_support::InvokeOutcome outcome = testing_support::run_invoke(command, payload.dump());
  std::string line = outcome.out;
  if (line.ends_with('\n')) line.pop_back();
  return {outcome.status, line};
}

TEST(MediaCommandsThroughTheDriver, AnswersTheMediaToolCommands) {
  std::string clip = media_fixture(fixture::kClip).string();
  std::string missing = "/nowhere/clip.mov";
  struct Case {
    std::string command;
    json payload;
    DriverAnswer answer;
  };
  // Payloads pass args either as an object of named fields or as a positional array, as the page
  // may send them. Status 0 goes with resolve and 1 with reject. The 320 width and the 64 by 48
  // size are the fixtures' own sizes.
  const Case cases[] = {
      {"exec_media_cli",
       {{"program", "ffprobe"},
        {"args", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0", clip}}},
       {0, R"(resolve {"code":0,"stdout":"320\n","stderr":""})"}},
      {"exec_media_cli", {{"program", "/usr/bin/ffplay"}, {"args", json::array()}}, {1, R"(reject "program not allowed: ffplay")"}},
      {"exec_media_cli", {{"program", "/nowhere/ffmpeg"}, {"args", {"-version"}}},
       {1, R"x(reject "failed to spawn /nowhere/ffmpeg: No such file or directory (os error 2)")x"}},
      {"probe_source_video_resolution", {{"args", {{"ffprobePath", "ffprobe"}, {"inputPath", clip}}}},
       {0, R"(resolve {"width":320,"height":180})"}},
      {"probe_source_video_resolution", {{"args", {"/usr/bin/ffmpeg", missing}}}, {1, R"(reject "program not allowed: ffmpeg")"}},
      {"probe_source_video_bitrate", {{"args", {{"ffprobePath", "ffprobe"}, {"inputPath", missing}}}},
       {1, R"(reject "No se encontró el archivo de entrada: /nowhere/clip.mov")"}},
      {"probe_source_image_dimensions", {{"args", {{"inputPath", media_fixture(fixture::kGif).string()}}}},
       {0, R"(resolve {"width":64,"height":48})"}},
      {"probe_source_image_dimensions", {{"args", {{"inputPath", clip}}}},
       {1, R"(reject "No se pudo leer la imagen: no image decoder for the file extension \".mp4\"")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload.dump());
    DriverAnswer answer = invoke(c.command, c.payload);
    EXPECT_EQ(answer.line, c.answer.line);
    EXPECT_EQ(answer.status, c.answer.status);
  }
  // The bitrate depends on the encoder, so the check only asks for a resolved number of at least
  // 1. substr(8) skips "resolve ", and stoul throws if no number follows.
  DriverAnswer bitrate = invoke("probe_source_video_bitrate", {{"args", {"ffprobe", clip}}});
  EXPECT_EQ(bitrate.status, 0);
  EXPECT_TRUE(bitrate.line.starts_with("resolve ")) << bitrate.line;
  EXPECT_GE(std::stoul(bitrate.line.substr(8)), 1u);
}

TEST(MediaCommandsThroughTheDriver, ResolvesTheBundledToolsOrNull) {
  testing_support::TempDir dir;
  fs::path tools = dir / "res" / bundled_tools::kToolSubfolder;
  fs::create_directories(tools);
  // The driver inherits this process's environment.
  ::setenv(bundled_tools::kResourcesDirVariable, (dir / "res").c_str(), 1);
  // A tool folder with no ffmpeg in it resolves null, and the unknown payload field changes
  // nothing.
  EXPECT_EQ(invoke("resolve_bundled_media_tools", {{"ignored", true}}).line, "resolve null");
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  DriverAnswer answer = invoke("resolve_bundled_media_tools");
  ::unsetenv(bundled_tools::kResourcesDirVariable);
  // With both links in place, the answer names the links' own paths, not the files in /usr/bin,
  // and marks them bundled.
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.line, "resolve {\"ffmpeg\":\"" + (tools / "ffmpeg").string() + "\",\"ffprobe\":\"" +
                             (tools / "ffprobe").string() + "\",\"bundled\":true}");
}

}  // namespace
