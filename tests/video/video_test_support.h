#pragma once
// Helpers of the video pipeline's tests: a shaky clip, a private temporary folder, what ffprobe
// says about a written file, and a stand-in for the Gyroflow program.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"

namespace video_testing {

// 1 s of 320×180 cut out of a larger test pattern by a window that wobbles every frame, so the
// VidStab analysis has real motion to find. Made once per test process.
std::filesystem::path shaky_clip();

using testing_support::ScopedEnv;

// PATH with `folder` in front of what it holds now.
std::string path_with_prefix(const std::string& folder);

// Points TMPDIR at an empty folder of its own while it lives, so a test sees every file that
// the code under test leaves in "the system's temporary folder".
class ScopedTempFolder {
 public:
  ScopedTempFolder();
  const std::filesystem::path& path() const { return path_; }
  // The names of the entries in the folder now, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
  ScopedEnv tmpdir_;
};

// A name of this process's temporaries: "quorvex-{purpose}-{pid}-{random}-{stem}.{extension}",
// the random part 8 characters of [0-9a-z].
bool is_temporary_name(std::string_view name, std::string_view purpose, std::string_view stem,
                       std::string_view extension);

// ffprobe's JSON for the file (streams and format).
nlohmann::json probe_file(const std::filesystem::path& file);
// The first stream of a kind ("video", "audio"), or null.
nlohmann::json first_stream(const nlohmann::json& probe, std::string_view codec_type);
// ffmpeg decodes the whole file without a word on standard error.
bool decodes_cleanly(const std::filesystem::path& file);
// What ffmpeg says while decoding the whole file; empty when it plays back cleanly.
std::string decode_errors(const std::filesystem::path& file);

// The timecode of a file's "tmcd" track, and the one of its picture: ffmpeg's demuxer gives the
// video stream the timecode of the track its reference names, so the second shows the link.
// "" where there is none.
struct Timecodes {
  std::string track;
  std::string picture;
  bool operator==(const Timecodes&) const = default;
};
inline void PrintTo(const Timecodes& timecodes, std::ostream* out) {
  *out << "track \"" << timecodes.track << "\", picture \"" << timecodes.picture << '"';
}
Timecodes timecodes_of(const nlohmann::json& probe);

// How the stand-in for Gyroflow behaves.
enum class FakeGyroflow {
  succeeds,        // progress lines, then the intermediate where the output settings say: the
                   // picture and the sound, without the source's timecode
  fails,           // progress, eight lines on standard error, exit code 2
  killed,          // ends itself with a signal, nothing on standard error
  hangs,           // never ends
  writes_nothing,  // exits 0 without an intermediate
  binary_line,     // a line that is not UTF-8, then far more output than a pipe holds, then succeeds
};

// Writes an executable "gyroflow" into `folder` that behaves as told. Every run records its
// arguments, one per line, in `folder`/"arguments.txt".
std::filesystem::path write_fake_gyroflow(const std::filesystem::path& folder, FakeGyroflow behaviour);

}  // namespace video_testing
