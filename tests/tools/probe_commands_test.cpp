/*
 * Runs the probe command bodies on real fixture media and on bad inputs, comparing what the page
 * would see. Checks happen in a fixed order: the program name is validated first, then the input
 * must name an existing regular file, following symbolic links, and only then is the tool run.
 * Because of that order, a failed probe answers its own sentence instead of a missing-input text.
 * Video probes take a program and an input, while the image probe takes only the input.
 */
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "core/json.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace {

using testing_support::media_fixture;
using testing_support::TempDir;
namespace body = command_bodies;
namespace fixture = testing_support::fixture;

// What the page receives: the answer's JSON text, or the error text.
std::string page_sees(const body::Answer& answer) {
  // An Answer holding a value is compacted to JSON text, and a failed one yields its error text.
  // One string comparison therefore covers both outcomes.
  return answer ? core::json_compact(*answer) : answer.error();
}

TEST(ProbeCommands, AnswerTheRealClipAndImage) {
  std::string clip = media_fixture(fixture::kClip).string();
  EXPECT_EQ(page_sees(body::probe_source_video_resolution({"/usr/bin/ffprobe", clip})), R"({"width":320,"height":180})");
  // The bitrate is checked only as an unsigned number of at least 1, because its exact value
  // depends on how the probe measures the clip.
  auto mbps = body::probe_source_video_bitrate({"ffprobe", clip});
  ASSERT_TRUE(mbps) << mbps.error();
  EXPECT_TRUE(mbps->is_number_unsigned());
  EXPECT_GE(mbps->get<uint32_t>(), 1u);
  EXPECT_EQ(page_sees(body::probe_source_image_dimensions({media_fixture(fixture::kWebp).string()})),
            R"({"width":64,"height":48})");
}

TEST(ProbeCommands, CheckTheToolBeforeTheInputAndTheInputBeforeProbing) {
  TempDir dir;
  std::string missing = (dir / "missing.mov").string();
  std::string folder = dir.path().string();
  std::string clip = media_fixture(fixture::kClip).string();
  std::string image = media_fixture(fixture::kPng).string();
  // Cut at the NUL byte, these name an existing file: the path as sent names none.
  std::string clip_then_nul = clip + std::string("\0.mov", 5);
  std::string image_then_nul = image + std::string("\0.png", 5);
  struct Case {
    std::string name;
    body::Answer answer;
    std::string text;
  };
  // Each row is built so that the check under test is the first one to fail. An ffmpeg program
  // paired with a missing input is refused as a program, which shows the name is judged before the
  // input is looked up. A folder fails like a missing file. The error text quotes the path exactly
  // as sent, including any NUL byte.
  const Case cases[] = {
      {"ffmpeg for bitrate", body::probe_source_video_bitrate({"/usr/bin/ffmpeg", missing}), "program not allowed: ffmpeg"},
      {"ffmpeg for size", body::probe_source_video_resolution({"/usr/bin/ffmpeg", missing}), "program not allowed: ffmpeg"},
      {"no tool name", body::probe_source_video_resolution({"", clip}), "invalid program path"},
      {"missing input", body::probe_source_video_bitrate({"ffprobe", missing}),
       "No se encontró el archivo de entrada: " + missing},
      {"folder input", body::probe_source_video_resolution({"ffprobe", folder}),
       "No se encontró el archivo de entrada: " + folder},
      {"missing image", body::probe_source_image_dimensions({missing}), "No se encontró el archivo de entrada: " + missing},
      {"relative missing image", body::probe_source_image_dimensions({"no/such.png"}),
       "No se encontró el archivo de entrada: no/such.png"},
      {"NUL byte in a clip path", body::probe_source_video_resolution({"ffprobe", clip_then_nul}),
       "No se encontró el archivo de entrada: " + clip_then_nul},
      {"NUL byte in an image path", body::probe_source_image_dimensions({image_then_nul}),
       "No se encontró el archivo de entrada: " + image_then_nul},
      // A missing ffprobe at an allowed name is a probe failure, not a missing input.
      {"missing tool", body::probe_source_video_resolution({"/nowhere/ffprobe", clip}),
       "No se pudo detectar el ancho del vídeo de entrada."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_sees(c.answer), c.text);
  }
}

TEST(ProbeCommands, FollowSymbolicLinksToTheInput) {
  TempDir dir;
  auto link = dir / "link.mp4";
  // A link to an existing clip is followed and probed normally. A dangling link counts as a
  // missing input, and its error quotes the link's own path.
  std::filesystem::create_symlink(media_fixture(fixture::kClip), link);
  EXPECT_EQ(page_sees(body::probe_source_video_resolution({"ffprobe", link.string()})), R"({"width":320,"height":180})");
  auto dangling = dir / "dangling.mp4";
  std::filesystem::create_symlink(dir / "nowhere.mp4", dangling);
  EXPECT_EQ(page_sees(body::probe_source_video_resolution({"ffprobe", dangling.string()})),
            "No se encontró el archivo de entrada: " + dangling.string());
}

TEST(ProbeCommands, AnUnreadableFileAnswersTheProbesSentence) {
  // The damaged fixture passes the existence check but fails each probe. Resolution and bitrate
  // each answer a fixed sentence, while the image probe's text begins with a fixed prefix followed
  // by a detail.
  std::string damaged = media_fixture(fixture::kDamaged).string();
  EXPECT_EQ(page_sees(body::probe_source_video_resolution({"ffprobe", damaged})),
            "No se pudo detectar el ancho del vídeo de entrada.");
  EXPECT_EQ(page_sees(body::probe_source_video_bitrate({"ffprobe", damaged})),
            "No se pudo leer la duración del vídeo (ffprobe). Prueba con otro archivo o reexporta desde la cámara.");
  TempDir dir;
  // The damaged bytes are copied under a .png name, so the image path exists and only the decoding
  // can fail.
  auto fake_png = testing_support::write_file(dir / "clip.png", testing_support::read_file(damaged));
  EXPECT_TRUE(page_sees(body::probe_source_image_dimensions({fake_png.string()})).starts_with("No se pudo leer la imagen: "));
}

}  // namespace
