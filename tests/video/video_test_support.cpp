/*
 * Builds the fixtures the video tests share: a synthetic shaky clip that ffmpeg renders once into
 * a process-wide temporary folder, numbered subfolders that TMPDIR is pointed at, a check on
 * temporary file names, ffprobe and ffmpeg wrappers that report streams, timecodes and decode
 * errors, and a bash script that imitates Gyroflow. Every ScopedTempFolder is created inside the
 * process folder. The fake script reads the output folder and file name from its seventh argument,
 * then runs the body that the enum selects.
 */
#include "video_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include <fmt/format.h>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace video_testing {
namespace {

// One folder for the whole test process, outside any ScopedTempFolder.
const fs::path& process_folder() {
  // A function-local static is created on the first call and lives until static destruction, so
  // every caller gets the same folder.
  static testing_support::TempDir folder;
  return folder.path();
}

std::string_view behaviour_script(FakeGyroflow behaviour) {
  switch (behaviour) {
    case FakeGyroflow::succeeds:
      // Copies the first video stream and any audio. Dropping all metadata removes the source's
      // timecode. If ffmpeg fails, the script exits with 9.
      return R"(ffmpeg -v error -y -i "$input" -map 0:v:0 -map 0:a? -c copy -map_metadata -1 -f mov "$folder/$name" || exit 9
echo "progress: 100"
exit 0)";
    case FakeGyroflow::fails:
      return R"(echo "partial" > "$folder/$name"
for i in 1 2 3 4 5 6 7 8; do echo "error line $i" >&2; done
exit 2)";
    case FakeGyroflow::killed:
      // The shell kills itself, so the run ends by signal and writes nothing on standard error.
      return R"(echo "partial" > "$folder/$name"
kill -9 $$)";
    case FakeGyroflow::hangs:
      // exec replaces the shell with sleep, so the process the caller started is the sleep itself.
      return R"(echo "partial" > "$folder/$name"
exec sleep 600)";
    case FakeGyroflow::writes_nothing:
      return "exit 0";
    case FakeGyroflow::binary_line:
      // The two octal bytes are not valid UTF-8. The 300000-byte line is larger than a pipe's
      // buffer, so the reader must drain output while the script runs.
      return R"(printf 'bad \377\376 line\nprogress: 80\n'
head -c 300000 /dev/zero | tr '\0' 'x'
echo
ffmpeg -v error -y -i "$input" -c copy -f mov "$folder/$name" || exit 9)";
  }
  // Reached only for a value outside the named cases.
  return "exit 1";
}

}  // namespace

fs::path shaky_clip() {
  static std::once_flag made;
  static fs::path clip = process_folder() / "shaky.mp4";
  // call_once makes concurrent callers wait for a single ffmpeg run.
  std::call_once(made, [] {
    // The crop offsets swing over 40±35, from 5 to 75, so the window's far edges reach at most 395
    // of 400 in width and 255 of 260 in height.
    testing_support::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=400x260:rate=25:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-map", "0:v", "-map", "1:a", "-vf",
         "crop=320:180:40+35*sin(n*1.9):40+35*cos(n*2.7)", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709",
         "-colorspace", "bt709", "-color_range", "tv", "-c:a", "aac", clip.string()});
  });
  return clip;
}

std::string path_with_prefix(const std::string& folder) {
  const char* path = std::getenv("PATH");
  // An unset PATH yields just the folder.
  return path ? folder + ":" + path : folder;
}

namespace {
fs::path fresh_temp_folder() {
  static int count = 0;
  // Gives tmp-1, tmp-2 and so on in call order, so each call returns a new, empty folder.
  fs::path folder = process_folder() / fmt::format("tmp-{}", ++count);
  fs::create_directories(folder);
  return folder;
}
}  // namespace

// path_ is declared before tmpdir_, so it is set before ScopedEnv reads it.
ScopedTempFolder::ScopedTempFolder() : path_(fresh_temp_folder()), tmpdir_("TMPDIR", path_) {}

bool is_temporary_name(std::string_view name, std::string_view purpose, std::string_view stem,
                       std::string_view extension) {
  const std::string head = fmt::format("quorvex-{}-{}-", purpose, ::getpid());
  const std::string tail = fmt::format("-{}.{}", stem, extension);
  constexpr size_t random_size = 8;
  // For purpose "render", pid 42, stem "clip" and extension "mov", the head is 18 characters and
  // the tail 9, so only names 35 characters long pass.
  if (name.size() != head.size() + random_size + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) {
    return false;
  }
  return name.substr(head.size(), random_size).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") ==
         std::string_view::npos;
}

std::vector<std::string> ScopedTempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

nlohmann::json probe_file(const fs::path& file) {
  auto outcome = process::run_captured(
      {"ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()}});
  // A failure to start and a non-zero exit both throw; ffprobe's standard error is not included.
  if (!outcome || outcome->code != 0) throw std::runtime_error("ffprobe failed on " + file.string());
  return nlohmann::json::parse(outcome->out);
}

nlohmann::json first_stream(const nlohmann::json& probe, std::string_view codec_type) {
  for (const auto& stream : probe.at("streams")) {
    if (stream.value("codec_type", "") == codec_type) return stream;
  }
  // The null return reaches timecode_tag, which treats any non-object as having no timecode.
  return nullptr;
}

bool decodes_cleanly(const fs::path& file) { return decode_errors(file).empty(); }

std::string decode_errors(const fs::path& file) {
  auto outcome = process::run_captured({"ffmpeg", {"-v", "error", "-i", file.string(), "-f", "null", "-"}});
  if (!outcome) return "ffmpeg could not start: " + outcome.error();
  // Non-zero exit with text on standard error returns that text; exit 0 with silence returns "".
  if (outcome->code != 0 && outcome->err.empty()) return fmt::format("exit code {}", outcome->code);
  return outcome->err;
}

namespace {
std::string timecode_tag(const nlohmann::json& stream) {
  if (!stream.is_object() || !stream.contains("tags")) return "";
  return stream.at("tags").value("timecode", "");
}
}  // namespace

Timecodes timecodes_of(const nlohmann::json& probe) {
  Timecodes found{.picture = timecode_tag(first_stream(probe, "video"))};
  for (const nlohmann::json& stream : probe.at("streams")) {
    // Only the first tmcd stream counts.
    if (stream.value("codec_tag_string", "") == "tmcd") {
      found.track = timecode_tag(stream);
      break;
    }
  }
  return found;
}

fs::path write_fake_gyroflow(const fs::path& folder, FakeGyroflow behaviour) {
  std::string script = fmt::format(R"(#!/bin/bash
printf '%s\n' "$@" > "$(dirname "$0")/arguments.txt"
if [ "$1" = "--version" ]; then printf '  Gyroflow v1.5.4 (fake)\r\nbuilt for tests\n'; exit 0; fi
input=$1
settings=$7
[[ $settings =~ \"output_folder\":\"([^\"]*)\" ]] && folder=${{BASH_REMATCH[1]}}
[[ $settings =~ \"output_filename\":\"([^\"]*)\" ]] && name=${{BASH_REMATCH[1]}}
printf 'Loading %s\n' "$input"
printf 'progress: 0.3\nprogress: 12.5\n  25%% done\n40\nRendering frame 10\n62.5\nprogress:120\n'
{}
)",
                                   behaviour_script(behaviour));
  return testing_support::write_script(folder / "gyroflow", script);
}

}  // namespace video_testing
