/*
 * Builds media fixtures on demand by running ffmpeg, or ImageMagick's convert, through a table of
 * recipes keyed by fixture name. Each recipe writes to the path it is given, and `media_fixture`
 * memoises the resulting path in a process-wide `FixtureStore` under a lock. Some recipes call
 * `media_fixture` themselves to build on another fixture, such as kFiftyMov or kPng, which is why
 * the lock is recursive. Tool failures become `std::runtime_error` exceptions that carry the
 * tool's standard error.
 */
#include "support/fixtures.h"

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

using ArgList = std::vector<std::string>;

// A failure to start the tool and a nonzero exit are reported separately; only the second carries
// an exit code and stderr.
void run_tool(const std::string& program, const ArgList& args) {
  auto outcome = process::run_captured({program, args});
  if (!outcome) throw std::runtime_error(program + " could not start: " + outcome.error());
  if (outcome->code != 0)
    throw std::runtime_error(program + " failed (" + std::to_string(outcome->code) + "): " + outcome->err);
}

const std::string kVideoSource = "testsrc2=size=320x180:rate=25:duration=1";
std::string sine(int frequency) { return "sine=frequency=" + std::to_string(frequency) + ":duration=1"; }
std::string image_source() {
  return "testsrc2=size=" + std::to_string(fixture::kImageWidth) + "x" + std::to_string(fixture::kImageHeight);
}

ArgList lavfi_inputs(const ArgList& sources) {
  ArgList args;
  for (const std::string& source : sources) args.insert(args.end(), {"-f", "lavfi", "-i", source});
  return args;
}

const ArgList kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// One video made from lavfi sources: inputs, every input mapped, then `encode` and the output.
std::function<void(const fs::path&)> lavfi_video(ArgList sources, ArgList encode) {
  // Captured by value, the argument lists outlive the call that built the recipe, because the
  // recipe runs later from the static table.
  return [sources = std::move(sources), encode = std::move(encode)](const fs::path& out) {
    ArgList args = lavfi_inputs(sources);
    // Mapping each input by its index in order fixes the output stream order: the first source
    // becomes stream 0, the next stream 1, and so on. The fixture comments rely on these indices.
    for (size_t i = 0; i < sources.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(out.string());
    run_ffmpeg(args);
  };
}

ArgList with_h264(ArgList extra) {
  ArgList args = kH264;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// testsrc2 rounds its size down to even numbers; testsrc keeps an odd one.
std::function<void(const fs::path&)> odd_size_clip(std::string_view size, ArgList extra) {
  ArgList encode = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac"};
  encode.insert(encode.end(), extra.begin(), extra.end());
  return lavfi_video({"testsrc=size=" + std::string(size) + ":rate=25:duration=0.12", "sine=frequency=440:duration=0.12"},
                     std::move(encode));
}

// The stored clip made first beside the output, then copied into it with a display matrix that
// turns it by `degrees` (ffmpeg 5.1 writes one only when it copies the stream).
std::function<void(const fs::path&)> turned(std::function<void(const fs::path&)> stored, int degrees) {
  // The intermediate file goes into the output's own folder with a "stored-" prefix, so it does
  // not collide with other fixtures. It is removed once the rotation metadata has been copied in.
  return [stored = std::move(stored), degrees](const fs::path& out) {
    fs::path lying = out.parent_path() / ("stored-" + out.filename().string());
    stored(lying);
    run_ffmpeg({"-i", lying.string(), "-map", "0", "-c", "copy", "-metadata:s:v", fmt::format("rotate={}", degrees),
                out.string()});
    fs::remove(lying);
  };
}

// kFiftyMov's pictures with the timecode track of a 25 frames per second clip: copying a track
// keeps the rate it counts at.
void fifty_with_count25_track(const fs::path& out) {
  // A single frame of 0.04 s at 25 frames per second is enough to carry a timecode track. Taking
  // video from input 0 and the data stream from input 1 pairs kFiftyMov's pictures with that
  // 25-count track.
  fs::path counter = out.parent_path() / ("count25-" + out.filename().string());
  lavfi_video({"testsrc2=size=320x180:rate=25:duration=0.04"},
              with_h264({"-timecode", std::string(fixture::kFiftyCount25Timecode)}))(counter);
  run_ffmpeg({"-i", media_fixture(fixture::kFiftyMov).string(), "-i", counter.string(), "-map", "0:v", "-map", "1:d",
              "-c", "copy", out.string()});
  fs::remove(counter);
}

std::function<void(const fs::path&)> still_image(ArgList encode) {
  return [encode = std::move(encode)](const fs::path& out) {
    ArgList args = lavfi_inputs({image_source()});
    args.insert(args.end(), {"-frames:v", "1"});
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(out.string());
    run_ffmpeg(args);
  };
}

// ImageMagick writes the formats that ffmpeg's image writers do not cover well.
std::function<void(const fs::path&)> converted_from_png() {
  // The PNG fixture is fetched through `media_fixture`, so it is made first if needed, while the
  // store's lock is already held.
  return [](const fs::path& out) { run_tool("/usr/bin/convert", {media_fixture(fixture::kPng).string(), out.string()}); };
}

// Only the first 4096 bytes of kClip are kept.
void damaged_clip(const fs::path& out) {
  std::string clip = read_file(media_fixture(fixture::kClip));
  write_file(out, std::string_view(clip).substr(0, 4096));
}

// The function-local static is built once, on first call, with thread-safe initialisation. Lookups
// take a `string_view` and compare it with the `string_view` keys.
const std::map<std::string_view, std::function<void(const fs::path&)>>& recipes() {
  static const std::map<std::string_view, std::function<void(const fs::path&)>> table{
      {fixture::kClip, lavfi_video({kVideoSource, sine(440)}, with_h264({"-c:a", "aac"}))},
      {fixture::kTwoAudio, lavfi_video({kVideoSource, sine(440), sine(880)}, with_h264({"-c:a", "aac"}))},
      {fixture::kVideoOnly, lavfi_video({kVideoSource}, kH264)},
      {fixture::kAudioOnly, lavfi_video({sine(440)}, {"-c:a", "aac"})},
      {fixture::kTimecodeMov,
       lavfi_video({kVideoSource, sine(440)}, with_h264({"-c:a", "aac", "-timecode", "01:00:00:00"}))},
      {fixture::kColorTagged,
       lavfi_video({kVideoSource}, with_h264({"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                                              "bt709", "-color_range", "tv"}))},
      {fixture::kDamaged, damaged_clip},
      {fixture::kCameraMov,
       lavfi_video({"testsrc2=size=1920x1080:rate=25:duration=0.08", "sine=frequency=440:sample_rate=48000:duration=0.08"},
                   with_h264({"-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}))},
      {fixture::kDropFrameMov,
       lavfi_video({"testsrc2=size=320x180:rate=30000/1001:duration=0.13",
                    "sine=frequency=440:sample_rate=48000:duration=0.13"},
                   with_h264({"-c:a", "pcm_s16le", "-timecode", std::string(fixture::kDropFrameTimecode)}))},
      {fixture::kOddWidthMov, odd_size_clip("319x180", {"-timecode", std::string(fixture::kOddWidthTimecode)})},
      {fixture::kOddHeightMov, odd_size_clip("320x179", {})},
      {fixture::kOddSizeMov, odd_size_clip("319x179", {})},
      {fixture::kTurnedPhoneMov, turned(odd_size_clip("320x181", {}), 90)},
      {fixture::kFiftyMov, lavfi_video({"testsrc2=size=320x180:rate=50:duration=0.06"}, with_h264({"-timecode", std::string(fixture::kFiftyTimecode)}))},
      {fixture::kFiftyCount25Mov, fifty_with_count25_track},
      {fixture::kFiftyMkv,
       [](const fs::path& out) {
         // Stream copy keeps kFiftyMov's video unchanged and moves it into the Matroska container
         // chosen by the output's extension.
         run_ffmpeg({"-i", media_fixture(fixture::kFiftyMov).string(), "-map", "0:v", "-c", "copy", out.string()});
       }},
      {fixture::kJpeg, still_image({"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"})},
      {fixture::kPng, still_image({"-c:v", "png", "-pix_fmt", "rgb24"})},
      {fixture::kGif, still_image({"-c:v", "gif"})},
      {fixture::kTiff, still_image({"-c:v", "tiff", "-pix_fmt", "rgb24"})},
      {fixture::kWebp, still_image({"-c:v", "libwebp"})},
      {fixture::kBmp, converted_from_png()},
      {fixture::kIco, converted_from_png()},
      {fixture::kNoisyPhoto,
       [](const fs::path& out) {
         // `-q:v 2` asks the JPEG encoder for high quality, so the noise survives into a large,
         // slow-to-decode file.
         run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=2400x1600,noise=alls=40:allf=t", "-frames:v", "1", "-q:v",
                     "2", out.string()});
       }},
  };
  return table;
}

struct FixtureStore {
  // Fixture paths live in this folder, so they are removed along with the store when the process
  // ends.
  std::recursive_mutex mutex;  // recursive: a recipe may ask for another fixture
  TempDir folder;
  // `std::less<>` allows lookups by `string_view` without building a `std::string`.
  std::map<std::string, fs::path, std::less<>> made;
};

FixtureStore& store() {
  static FixtureStore instance;
  return instance;
}

}  // namespace

void run_ffmpeg(const std::vector<std::string>& args) {
  // `-y` overwrites an existing output instead of asking on standard input, which a captured run
  // could not answer.
  ArgList full = {"-hide_banner", "-loglevel", "error", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  run_tool("ffmpeg", full);
}

fs::path media_fixture(std::string_view name) {
  FixtureStore& fixtures = store();
  // The lock is held while a recipe runs, so concurrent callers asking for the same name wait, and
  // that fixture is made only once.
  std::lock_guard lock(fixtures.mutex);
  if (auto found = fixtures.made.find(name); found != fixtures.made.end()) return found->second;
  auto recipe = recipes().find(name);
  if (recipe == recipes().end()) throw std::runtime_error("no fixture named " + std::string(name));
  fs::path path = fixtures.folder / name;
  // If the recipe throws, nothing is recorded in `made`, so a later call runs the recipe again.
  recipe->second(path);
  fixtures.made.emplace(std::string(name), path);
  return path;
}

}  // namespace testing_support
