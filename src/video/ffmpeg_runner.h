#pragma once
// Runs ffmpeg for the export pipeline: waits for it on the calling job's thread and turns its
// machine-readable progress into "export-progress" events. Every encode and analysis pass of
// the video and audio exports goes through here.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/result.h"
#include "tools/process.h"

namespace ffmpeg_runner {

// Before any work: an existing output file this user may not write is refused with
// "No se pudo crear el archivo de salida ({output}): {system text}", as ffmpeg would refuse it.
[[nodiscard]] Result<void> refuse_unwritable_output(const std::string& output_path);

// Runs `ffmpeg_path` with `args`, then "-progress" "pipe:1" "-nostats" and an output file, and
// answers `output_path` once that file exists there. The file is written by the rule of
// core/output_file: ffmpeg writes a hidden temporary name beside the file the output path names
// (links followed), which replaces it only after ffmpeg succeeded, so a failed or interrupted
// export leaves neither a partial file nor a damaged earlier one; every caller therefore passes
// an explicit "-f". A device, FIFO or socket there, or a file this user may not write, is
// refused before anything runs. A path that names a folder, or nothing, or lies in a folder
// that takes no new file is handed to ffmpeg as it is: ffmpeg refuses it before encoding, or
// writes a writable file there in place (as it does another user's file in a sticky folder).
// The output's folder is created when missing, and the folders made go again when the run fails
// (core::OutputFolders); `ffprobe_path` and `input_path` serve the duration that progress
// percentages are measured against.
// Events: (0, "Preparando conversión…"), throttled (≤ 99, label), (100, "Listo").
[[nodiscard]] Result<std::string> run_ffmpeg_with_progress(
    const AppHandle& app, const std::string& ffmpeg_path, const std::string& ffprobe_path,
    const std::string& input_path, const std::string& output_path, std::vector<std::string> args,
    std::string_view label);

// For analysis passes whose `args` already end with their own output ("-f" "null" "-"):
// appends only the progress arguments. Events: (0, label), throttled (≤ 99, label).
[[nodiscard]] Result<void> run_ffmpeg_null_output(const AppHandle& app,
                                                  const std::string& ffmpeg_path,
                                                  const std::string& ffprobe_path,
                                                  const std::string& input_path,
                                                  std::vector<std::string> args,
                                                  std::string_view label);

// ---- The pieces of one run, exposed for their tests. ----

// How much of ffmpeg's standard error a run keeps: the end, where ffmpeg says why it stopped.
inline constexpr size_t stderr_tail_limit = 32'000;
inline constexpr size_t failure_tail_lines = 12;

struct StderrTail {
  std::mutex mutex;
  std::string bytes;  // raw, at most stderr_tail_limit bytes
};

// Appends `chunk` and drops bytes from the front so that at most `limit` remain.
void append_keeping_end(std::string& buffer, std::string_view chunk, size_t limit);

// The body of the collector thread: reads the pipe to its end, keeping its tail.
void collect_ffmpeg_stderr(process::UniqueFd pipe, std::shared_ptr<StderrTail> tail);

// The last `count` lines of `text`, oldest first, joined with "\n" (lines end at "\n", a "\r"
// before it is dropped, the last line needs no "\n").
std::string last_lines(std::string_view text, size_t count);

// Turns ffmpeg's "out_time_us=" progress lines into percentages worth reporting: capped at 99,
// and only when they moved by 0.4 points since the last report (or sit at 99).
struct ProgressThrottle {
  explicit ProgressThrottle(double duration_sec);
  std::optional<double> on_line(std::string_view line);

  double duration_us;
  double last_pct = 0;
};

}  // namespace ffmpeg_runner
