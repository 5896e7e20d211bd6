#include "tools/probe_commands.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace probe_commands;
using testing_support::media_fixture;
using testing_support::TempDir;
namespace fixture = testing_support::fixture;

TEST(ProbeCommands, AnswerTheRealClip) {
  std::string clip = media_fixture(fixture::kClip).string();
  auto size = probe_source_video_resolution({"/usr/bin/ffprobe", clip});
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(core::json_compact(media_probe::to_json(*size)), R"({"width":320,"height":180})");
  auto mbps = probe_source_video_bitrate({"ffprobe", clip});
  ASSERT_TRUE(mbps) << mbps.error();
  EXPECT_GE(*mbps, 1u);
  auto image = probe_source_image_dimensions({media_fixture(fixture::kWebp).string()});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, fixture::kImageWidth);
}

TEST(ProbeCommands, CheckTheToolBeforeTheInputAndTheInputBeforeProbing) {
  TempDir dir;
  std::string missing = (dir / "missing.mov").string();
  std::string clip = media_fixture(fixture::kClip).string();
  struct Case {
    std::string name;
    Result<uint32_t> bitrate;
    std::string answer;
  };
  EXPECT_EQ(probe_source_video_bitrate({"/usr/bin/ffmpeg", missing}).error(), "program not allowed: ffmpeg");
  EXPECT_EQ(probe_source_video_resolution({"/usr/bin/ffmpeg", missing}).error(), "program not allowed: ffmpeg");
  EXPECT_EQ(probe_source_video_resolution({"", clip}).error(), "invalid program path");
  EXPECT_EQ(probe_source_video_bitrate({"ffprobe", missing}).error(),
            "No se encontró el archivo de entrada: " + missing);
  EXPECT_EQ(probe_source_video_resolution({"ffprobe", dir.path().string()}).error(),
            "No se encontró el archivo de entrada: " + dir.path().string());
  EXPECT_EQ(probe_source_image_dimensions({missing}).error(), "No se encontró el archivo de entrada: " + missing);
  // A missing ffprobe at an allowed name is a probe failure, not a missing input.
  EXPECT_EQ(probe_source_video_resolution({"/nowhere/ffprobe", clip}).error(),
            "No se pudo detectar el ancho del vídeo de entrada.");
}

TEST(ProbeCommands, FollowSymbolicLinksToTheInput) {
  TempDir dir;
  auto link = dir / "link.mp4";
  std::filesystem::create_symlink(media_fixture(fixture::kClip), link);
  auto size = probe_source_video_resolution({"ffprobe", link.string()});
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->height, 180u);
  std::filesystem::create_symlink(dir / "nowhere.mp4", dir / "dangling.mp4");
  EXPECT_EQ(probe_source_video_resolution({"ffprobe", (dir / "dangling.mp4").string()}).error(),
            "No se encontró el archivo de entrada: " + (dir / "dangling.mp4").string());
}

TEST(ProbeCommands, AnUnreadableVideoAnswersTheProbesSentence) {
  std::string damaged = media_fixture(fixture::kDamaged).string();
  EXPECT_EQ(probe_source_video_resolution({"ffprobe", damaged}).error(),
            "No se pudo detectar el ancho del vídeo de entrada.");
  EXPECT_TRUE(probe_source_video_bitrate({"ffprobe", damaged}).error().starts_with("No se pudo leer la duración"));
}

}  // namespace
