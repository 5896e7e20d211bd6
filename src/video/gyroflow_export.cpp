/*
 * Runs the stabilization pre-pass of an export and answers the path of the intermediate movie it
 * leaves. For the engine text "gyroflow", run_gyroflow_intermediate finds the program (application
 * paths, then PATH), checks the input, clears the intermediate's place, builds the preset and
 * output-settings JSON and starts the program. One thread turns the program's standard output into
 * throttled progress events while another gathers its standard error, and the calling thread polls
 * for the exit under a time limit. A nonzero exit or a missing intermediate fails the run, and a
 * guard deletes whatever was left unless the run succeeded. Every other engine text hands the work
 * to the VidStab pass.
 */
#include "video/gyroflow_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "commands/progress.h"
#include "core/files.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/text.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace gyroflow_export {
namespace {

constexpr std::string_view kProgressLabel = "Estabilizando con Gyroflow…";

bool names_regular_file(const fs::path& path) {
  return media_program::names_regular_file(path.native());
}

// A decimal number with one optional sign, fraction and exponent, and nothing else.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars reads a "-" but no "+": take a "+" off first, and then refuse a second sign.
  if (text.starts_with('+')) {
    // After one "+" is taken, a leading "+" or "-" would be a second sign: "+-2" and "++2" give
    // none, while "+2" gives 2.
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be read, so "12abc" gives none; from_chars also reads "inf" and "nan",
  // which the finiteness test refuses.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string not_installed_message() {
  return fmt::format(
      "Gyroflow no está instalado. Descárgalo gratis en {} y arrástralo a /Applications.",
      kGyroflowWebsite);
}

std::vector<std::string> gyroflow_args(const std::string& input_path, const std::string& preset,
                                       const std::string& output_settings) {
  return {media_program::media_path_argument(input_path), "-f", "--stdout-progress", "--preset",
          preset, "-p", output_settings, "-r", "apple m"};
}

// Standard error of the run, gathered on its own thread so Gyroflow never stalls on it.
struct ErrorCollector {
  std::mutex mutex;
  std::string text;
};

void collect_standard_error(process::UniqueFd fd, ErrorCollector& collector) {
  // The stream is read whole in one call; on a read error the text stays empty, and the exit
  // message then gives only the code.
  auto all = process::read_to_end(fd.get());
  std::lock_guard lock(collector.mutex);
  if (all) collector.text = std::move(*all);
}

// The last six lines, newest first; empty when the text is not UTF-8.
std::string newest_first_tail(const std::string& text) {
  // An empty answer makes exit_failure_message fall back to the text that gives only the code.
  if (!core::is_valid_utf8(text)) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A "\r" is dropped only before a "\n", so one on the last, unterminated line stays. The loop
    // ends when start reaches the end, so a final "\n" adds no empty line: "a\r\nb\n" gives the
    // lines "a" and "b".
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::vector<std::string> tail;
  // Walks back from the newest line and stops at six: for the lines a to h the tail is h, g, f, e,
  // d, c.
  for (auto line = lines.rbegin(); line != lines.rend() && tail.size() < 6; ++line) {
    tail.push_back(*line);
  }
  return fmt::format("{}", fmt::join(tail, "\n"));
}

std::string exit_failure_message(int code, const std::string& standard_error) {
  std::string tail = newest_first_tail(standard_error);
  // Example: code 3 with empty or non-UTF-8 standard error gives "Gyroflow finalizó con código 3".
  if (tail.empty()) return fmt::format("Gyroflow finalizó con código {}", code);
  return fmt::format("Gyroflow falló (código {}):\n{}", code, tail);
}

// Prepares the intermediate's place: its folder exists and nothing old is in the way.
Result<void> prepare_intermediate_place(const fs::path& intermediate) {
  std::error_code error;
  // A bare file name has no folder to create; create_directories also succeeds when the folder
  // already exists.
  if (fs::path folder = intermediate.parent_path(); !folder.empty()) {
    fs::create_directories(folder, error);
    if (error) {
      return fail(fmt::format("No se pudo crear la carpeta de salida: {}",
                              core::os_error_text(error.value())));
    }
  }
  // A name holding a NUL byte (from the output's stem) names nothing to clear: the system would
  // read a shorter name, another file.
  if (core::holds_nul_byte(intermediate.native())) return {};
  // fs::remove of a missing file reports no error, so only a file that is there and cannot be
  // removed fails the preparation.
  if (fs::remove(intermediate, error); error) {
    return fail(fmt::format("No se pudo sobrescribir la salida temporal: {}",
                            core::os_error_text(error.value())));
  }
  return {};
}

// Waits for Gyroflow's exit, polling so that the time limit can end a run that hangs.
Result<int> wait_with_limit(process::Child& child, const GyroflowSetup& setup) {
  // A steady clock keeps the limit unaffected by wall-clock changes; with the default setup the
  // child is checked every 400 ms for up to four hours.
  auto started = std::chrono::steady_clock::now();
  while (true) {
    auto status = child.try_wait();
    if (!status) return fail(fmt::format("Error esperando Gyroflow: {}", status.error()));
    if (*status) return **status;
    if (std::chrono::steady_clock::now() - started > setup.time_limit) {
      // The wait after the kill reaps the ended child before the time-limit failure is answered.
      child.kill();
      (void)child.wait();
      return fail("Gyroflow excedió el tiempo máximo de espera.");
    }
    std::this_thread::sleep_for(setup.exit_poll_interval);
  }
}

// Steps from the start of the program on; the caller deletes the intermediate on failure.
Result<fs::path> run_gyroflow_program(const AppHandle& app, const fs::path& program,
                                      std::vector<std::string> args, const fs::path& intermediate,
                                      const GyroflowSetup& setup) {
  // Declared before the child: on every way out the child is killed first, which ends the
  // streams the threads read, and only then are they joined (before `errors` goes).
  ErrorCollector errors;
  std::jthread progress_reader, error_reader;

  // Standard input is inherited; standard output must come back as a pipe, or the run fails before
  // any thread starts.
  auto child = process::spawn({.program = program_to_start(program),
                               .args = std::move(args),
                               .stdin_mode = process::Stream::inherit});
  if (!child) return fail(fmt::format("No se pudo ejecutar Gyroflow: {}", child.error()));
  process::UniqueFd standard_output = child->take_stdout();
  if (!standard_output) return fail("Gyroflow stdout no disponible");
  // The progress thread owns the descriptor, so it is closed when that thread ends; the error
  // thread writes into `errors`, which is declared before it and so outlives it.
  progress_reader = std::jthread([app, fd = std::move(standard_output)] {
    read_gyroflow_progress(app, fd.get());
  });
  error_reader = std::jthread([fd = child->take_stderr(), &errors]() mutable {
    collect_standard_error(std::move(fd), errors);
  });

  auto code = wait_with_limit(*child, setup);
  if (!code) return fail(code.error());
  // Both threads are joined before the exit code is judged, so errors.text is complete and no
  // longer being written when it is read.
  progress_reader.join();
  error_reader.join();
  if (*code != 0) return fail(exit_failure_message(*code, errors.text));
  // A zero exit is not enough: the intermediate must exist as a regular file at the path given in
  // the output settings.
  if (!names_regular_file(intermediate)) {
    return fail(
        "Gyroflow no generó el archivo estabilizado. Comprueba que el clip tenga datos de "
        "giroscopio o ábrelo en Gyroflow para verificar.");
  }
  emit_export_progress(app, 100, "Estabilización Gyroflow lista.");
  return intermediate;
}

}  // namespace

std::string program_to_start(const fs::path& program) {
  // A path with a folder part is used as given; a bare name such as "gyroflow" becomes
  // "./gyroflow".
  if (program.has_parent_path()) return program.string();
  return (fs::path(".") / program).string();
}

std::optional<fs::path> locate_gyroflow_binary() {
  return locate_gyroflow_binary(GyroflowSetup{}.application_paths);
}

std::optional<fs::path> locate_gyroflow_binary(std::span<const fs::path> application_paths) {
  // The first application path that names a regular file wins, before PATH is read at all.
  for (const fs::path& candidate : application_paths) {
    if (names_regular_file(candidate)) return candidate;
  }
  const char* search_path = std::getenv("PATH");
  // An unset or non-UTF-8 PATH ends the search with none.
  if (search_path == nullptr || !core::is_valid_utf8(search_path)) return std::nullopt;
  std::string_view entries = search_path;
  // Example: PATH "/usr/bin::/opt" tries "/usr/bin/gyroflow", then "gyroflow" for the empty entry,
  // then "/opt/gyroflow"; the last entry is tried before the missing colon ends the loop.
  while (true) {
    size_t colon = entries.find(':');
    // An empty entry names the current folder, where a relative "gyroflow" is looked for.
    fs::path candidate = fs::path(entries.substr(0, colon)) / "gyroflow";
    if (names_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

std::optional<double> parse_progress_line(std::string_view line) {
  std::string_view text = core::trim_white_space(line);
  constexpr std::string_view kPrefix = "progress:";
  // Example: "progress: 150" gives 100 and "progress: -3" gives 0; a "progress:" line without a
  // number falls through to the other forms.
  if (text.starts_with(kPrefix)) {
    if (auto value = parse_decimal(core::trim_white_space(text.substr(kPrefix.size())))) {
      return std::clamp(*value, 0.0, 100.0);
    }
  }
  // A bare number is taken only inside 0..100, so "150" is not clamped but falls through to the
  // "%" test and gives none.
  if (auto value = parse_decimal(text); value && *value >= 0 && *value <= 100) return value;
  // Only the text before the first "%" is read: "37% done" gives 37, and "120%" gives 100.
  if (size_t percent = text.find('%'); percent != std::string_view::npos) {
    if (auto value = parse_decimal(core::trim_white_space(text.substr(0, percent)))) {
      return std::clamp(*value, 0.0, 100.0);
    }
  }
  return std::nullopt;
}

std::string preset_json(double smoothness) {
  // Smoothness is clamped before use, so 0 becomes 0.1 and 2 becomes 1.5; ordered_json keeps the
  // keys in the order written here.
  nlohmann::ordered_json preset = {
      {"stabilization",
       {{"adaptive_zoom_method", 1},
        {"fov", 1.0},
        {"max_zoom", 1.35},
        {"smoothness", std::min(std::max(smoothness, 0.1), 1.5)}}},
      {"version", 2}};
  return core::json_compact(preset);
}

Result<std::string> output_settings_json(const fs::path& intermediate_path) {
  fs::path folder = intermediate_path.parent_path();
  // A bare file name has no folder to give as output_folder, so it is refused.
  if (folder.empty()) return fail("Ruta de salida inválida.");
  std::string file_name = intermediate_path.filename().string();
  // The file name goes into the JSON unchanged and must be UTF-8; the folder instead passes
  // through core::valid_utf8.
  if (file_name.empty() || !core::is_valid_utf8(file_name)) {
    return fail("Nombre de archivo de salida inválido.");
  }
  nlohmann::ordered_json settings = {
      {"output",
       {{"audio", true},
        {"codec", "ProRes"},
        {"output_extension", "mov"},
        {"output_filename", file_name},
        {"output_folder", core::valid_utf8(folder.native())},
        {"use_gpu", true}}}};
  return core::json_compact(settings);
}

fs::path gyroflow_intermediate_path(const fs::path& name_path) {
  return video_stabilize::temporary_pass_path("quorvex-gyroflow", name_path, "mov");
}

void read_gyroflow_progress(const AppHandle& app, int stdout_fd) {
  process::LineReader reader(stdout_fd);
  // `last` holds the raw value last reported, not the clamped one, so the 0.4-point throttle
  // compares unclamped values.
  double last = 0;
  while (true) {
    auto line = reader.next();
    // A read error or the end of the stream ends progress reporting.
    if (!line || !*line) return;
    if (!core::is_valid_utf8(**line)) {
      // Progress ends at a line that is not text, but the pipe is still drained: a Gyroflow
      // that cannot write its output would never finish.
      for (auto rest = reader.next(); rest && *rest; rest = reader.next()) {
      }
      return;
    }
    std::optional<double> pct = parse_progress_line(**line);
    // Example: starting from 0, a line of 0.2 is skipped, 0.5 is reported as 1 and 100 as 99; the
    // event at 100 is left to run_gyroflow_program.
    if (!pct || std::abs(*pct - last) < 0.4) continue;
    emit_export_progress(app, std::clamp(*pct, 1.0, 99.0), kProgressLabel);
    last = *pct;
  }
}

Result<fs::path> run_gyroflow_intermediate(const AppHandle& app, double smoothness,
                                           const std::string& input_path,
                                           const fs::path& output_path,
                                           const GyroflowSetup& setup) {
  // The intermediate is only named from the output path; nothing is written at the output path
  // itself.
  fs::path intermediate = gyroflow_intermediate_path(output_path);
  std::optional<fs::path> program = locate_gyroflow_binary(setup.application_paths);
  if (!program) return fail(not_installed_message());
  // The program and the input are checked before the intermediate's place is prepared, so a
  // missing program or input changes nothing on disk.
  if (auto present = media_program::require_input_file(input_path); !present) {
    return fail(present.error());
  }
  if (auto prepared = prepare_intermediate_place(intermediate); !prepared) {
    return fail(prepared.error());
  }
  std::string preset = preset_json(smoothness);
  auto output_settings = output_settings_json(intermediate);
  if (!output_settings) return fail(output_settings.error());

  emit_export_progress(app, 0, kProgressLabel);
  // Whatever the program leaves there goes unless the run succeeds.
  video_stabilize::TemporaryFile left_behind(intermediate);
  auto written = run_gyroflow_program(app, *program,
                                      gyroflow_args(input_path, preset, *output_settings),
                                      intermediate, setup);
  if (written) left_behind.release();
  return written;
}

Result<fs::path> run_stabilize_intermediate(const AppHandle& app, const std::string& ffmpeg_path,
                                            const std::string& ffprobe_path,
                                            double gyroflow_smoothness,
                                            const std::string& input_path,
                                            const fs::path& output_path, std::string_view engine,
                                            const video_stabilize::VidStabParams& params,
                                            const GyroflowSetup& setup) {
  // Only the exact text "gyroflow" selects Gyroflow; any other text, "Gyroflow" included, takes
  // the VidStab pass.
  if (engine == "gyroflow") {
    return run_gyroflow_intermediate(app, gyroflow_smoothness, input_path, output_path, setup);
  }
  fs::path intermediate = video_stabilize::stabilized_intermediate_path(output_path);
  // The VidStab pass writes to its own intermediate path derived from output_path, which is
  // answered on success.
  auto written = video_stabilize::run_vidstab_export_to_file(app, ffmpeg_path, ffprobe_path,
                                                            input_path, intermediate, params);
  if (!written) return fail(written.error());
  return intermediate;
}

}  // namespace gyroflow_export
