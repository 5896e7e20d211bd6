#include "video/ffmpeg_runner.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ranges>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "commands/progress.h"
#include "core/files.h"
#include "core/output_file.h"
#include "core/text.h"
#include "tools/media_program.h"
#include "tools/media_probe.h"

namespace ffmpeg_runner {
namespace {

constexpr std::string_view progress_prefix = "out_time_us=";

struct FfmpegExit {
  int code = 0;             // -1 when a signal ended ffmpeg
  std::string stderr_tail;  // raw bytes, the end of what ffmpeg wrote
};

// Reads ffmpeg's progress output to its end, sending the percentages worth reporting.
Result<void> report_progress(const AppHandle& app, int progress_pipe, double duration_sec,
                             std::string_view label) {
  process::LineReader lines(progress_pipe);
  ProgressThrottle throttle(duration_sec);
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) return {};
    if (auto pct = throttle.on_line(**line)) emit_export_progress(app, *pct, label);
  }
}

// Starts ffmpeg with the progress arguments and then the output file, if any; reports its
// progress while collecting its standard error on a second thread, and waits for its end.
// Both pipes are drained at once, so ffmpeg never blocks on either.
Result<FfmpegExit> run_reporting_progress(const AppHandle& app, const std::string& ffmpeg_path,
                                          std::vector<std::string> args,
                                          std::optional<std::string> output_file,
                                          double duration_sec, std::string_view label) {
  args.insert(args.end(), {"-progress", "pipe:1", "-nostats"});
  if (output_file) args.push_back(std::move(*output_file));
  auto child = process::spawn({.program = ffmpeg_path,
                               .args = std::move(args),
                               .stdin_mode = process::Stream::empty,
                               .stdout_mode = process::Stream::pipe,
                               .stderr_mode = process::Stream::pipe});
  if (!child) return fail("No se pudo ejecutar ffmpeg: " + child.error());
  process::UniqueFd progress_pipe = child->take_stdout();
  if (!progress_pipe) return fail("ffmpeg stdout unavailable");

  auto tail = std::make_shared<StderrTail>();
  std::thread collector(collect_ffmpeg_stderr, child->take_stderr(), tail);

  Result<void> read_result = report_progress(app, progress_pipe.get(), duration_sec, label);
  progress_pipe.reset();
  // Progress can no longer be read: stop ffmpeg rather than let it run on unobserved.
  if (!read_result) child->kill();
  collector.join();
  if (!read_result) return fail(read_result.error());

  auto code = child->wait();
  if (!code) return fail(code.error());
  std::lock_guard lock(tail->mutex);
  return FfmpegExit{*code, std::move(tail->bytes)};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string output_refused_text(std::string_view output_path, std::string_view reason) {
  return fmt::format("No se pudo crear el archivo de salida ({}): {}", output_path, reason);
}

// This ffmpeg ends with status 0 when the last of its output could not be written (a full disk
// refusing the bytes it wrote on closing): it said so on a line of its own.
bool output_left_unwritten(std::string_view standard_error) {
  return std::ranges::any_of(std::views::split(standard_error, '\n'), [](const auto& piece) {
    const std::string_view line(piece.begin(), piece.end());
    return line.starts_with("Error writing trailer of ") || line.starts_with("Error closing file ");
  });
}

// The last lines ffmpeg wrote, or "código {}" when it wrote none.
std::string failure_detail(const FfmpegExit& exit) {
  std::string detail = last_lines(core::valid_utf8(exit.stderr_tail), failure_tail_lines);
  if (detail.empty()) detail = fmt::format("código {}", exit.code);
  return detail;
}

}  // namespace

void append_keeping_end(std::string& buffer, std::string_view chunk, size_t limit) {
  if (chunk.size() >= limit) {
    buffer.assign(chunk.substr(chunk.size() - limit));
    return;
  }
  buffer.append(chunk);
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

void collect_ffmpeg_stderr(process::UniqueFd pipe, std::shared_ptr<StderrTail> tail) {
  std::array<char, 8192> chunk;
  for (;;) {
    ssize_t count = ::read(pipe.get(), chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    std::lock_guard lock(tail->mutex);
    append_keeping_end(tail->bytes, std::string_view(chunk.data(), static_cast<size_t>(count)),
                       stderr_tail_limit);
  }
}

std::string last_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  std::string joined;
  size_t first = lines.size() > count ? lines.size() - count : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

ProgressThrottle::ProgressThrottle(double duration_sec) {
  duration_us = duration_sec * 1'000'000.0;
  if (!(duration_us > 1.0)) duration_us = 1.0;
}

std::optional<double> ProgressThrottle::on_line(std::string_view line) {
  if (!line.starts_with(progress_prefix)) return std::nullopt;
  std::string_view value = core::trim_white_space(line.substr(progress_prefix.size()));
  // from_chars reads a "-" but no "+": take one "+" off, and refuse a second sign after it.
  if (value.starts_with('+')) {
    value.remove_prefix(1);
    if (value.starts_with('-')) return std::nullopt;
  }
  double out_time_us = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out_time_us);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;  // "N/A" before the first frame
  }
  double pct = std::clamp(out_time_us / duration_us * 100.0, 0.0, 99.0);
  if (std::isnan(pct)) return std::nullopt;
  if (pct < 99.0 && std::abs(pct - last_pct) < 0.4) return std::nullopt;
  last_pct = pct;
  return pct;
}

Result<void> refuse_unwritable_output(const std::string& output_path) {
  if (auto writable = core::refuse_unwritable_output(output_path); !writable) {
    return fail(output_refused_text(output_path, writable.error()));
  }
  return {};
}

Result<std::string> run_ffmpeg_with_progress(const AppHandle& app, const std::string& ffmpeg_path,
                                             const std::string& ffprobe_path,
                                             const std::string& input_path,
                                             const std::string& output_path,
                                             std::vector<std::string> args, std::string_view label) {
  // Removed again unless the export succeeds.
  Result<core::OutputFolders> folders = core::OutputFolders::make(output_path);
  if (!folders) return fail(folders.error());
  // ffmpeg would write into a device or wait on a FIFO (the rename would replace either), or into
  // its own progress pipe (/dev/stdout): refused here as special files.
  if (auto writable = refuse_unwritable_output(output_path); !writable) return fail(writable.error());
  Result<core::OutputTarget> target = core::resolve_output_target(output_path);
  auto duration = media_probe::probe_duration_sec(ffprobe_path, input_path);
  if (!duration) return fail(duration.error());
  emit_export_progress(app, 0.0, "Preparando conversión…");
  // ffmpeg is never handed such a name, and the final move would cut it short at its NUL byte.
  if (core::holds_nul_byte(output_path)) return fail("No se pudo ejecutar ffmpeg: nul byte found in provided data");

  std::optional<core::OutputFile> file;
  if (target) {
    auto opened = core::OutputFile::open(*target, core::OutputFile::Writer::program);
    if (opened) {
      file.emplace(std::move(*opened));
    } else if (opened.error() == core::special_file_text) {
      // Found only now (a kernel file put there meanwhile): never handed to ffmpeg either.
      return fail(output_refused_text(output_path, opened.error()));
    }
  }
  // Without a file of the rule (a folder, no name, a folder that takes no new file) ffmpeg is
  // handed the path itself and refuses it before encoding, in its own words.
  const std::string written = file ? file->path().string() : media_program::media_path_argument(output_path);
  auto exit = run_reporting_progress(app, ffmpeg_path, std::move(args), written, *duration, label);
  if (!exit) return fail(exit.error());
  if (exit->code != 0 || output_left_unwritten(exit->stderr_tail)) {
    // ffmpeg names the file it was given; the user knows it by the output path.
    if (file) replace_all(exit->stderr_tail, written, output_path);
    return fail("FFmpeg falló al exportar:\n" + failure_detail(*exit));
  }
  if (!(file ? file->holds_file() : media_program::names_regular_file(output_path))) {
    return fail("FFmpeg terminó pero no se creó el archivo de salida: " + output_path);
  }
  if (file) {
    // A failed commit (the output's folder moved away meanwhile) leaves no temporary file.
    if (auto committed = file->commit(); !committed) {
      return fail(fmt::format("No se pudo guardar el archivo de salida ({}): {}", output_path, committed.error()));
    }
  }
  folders->keep();
  emit_export_progress(app, 100.0, "Listo");
  return output_path;
}

Result<void> run_ffmpeg_null_output(const AppHandle& app, const std::string& ffmpeg_path,
                                    const std::string& ffprobe_path, const std::string& input_path,
                                    std::vector<std::string> args, std::string_view label) {
  auto duration = media_probe::probe_duration_sec(ffprobe_path, input_path);
  if (!duration) return fail(duration.error());
  emit_export_progress(app, 0.0, label);
  auto exit =
      run_reporting_progress(app, ffmpeg_path, std::move(args), std::nullopt, *duration, label);
  if (!exit) return fail(exit.error());
  if (exit->code != 0) return fail("FFmpeg falló:\n" + failure_detail(*exit));
  return {};
}

}  // namespace ffmpeg_runner
