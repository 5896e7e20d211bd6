/*
 * Finds Compressor and the TINTORA setting, reports whether the LUT export can run, and runs it.
 * The export checks its inputs, clears the output path, copies the setting into a per-run scratch
 * folder with its job resource pointed at the LUT's file URL, and probes the input's duration with
 * ffprobe. It then submits the job to Compressor's command line and polls the output file until
 * its size holds still. The duration sets the expected size, used for progress and the finish
 * test, and the wait's limit; the scratch folder is removed as soon as the submitting process
 * ends.
 */
#include "video/compressor_export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/progress.h"
#include "core/files.h"
#include "core/output_file.h"
#include "core/os_error.h"
#include "core/scratch_paths.h"
#include "core/standard_folders.h"
#include "core/text.h"
#include "tools/bundled_tools.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace compressor_export {
namespace {

// Shown as compressorDetail when no Compressor program is found.
constexpr std::string_view kNoCompressor = "No instalado — App Store o bundle Final Cut Pro";
// The job resource element's opening up to its url attribute's opening quote; setting_with_url
// replaces what follows, up to the next quote.
constexpr std::string_view kJobResourceMarker = "<_QM_JOB_RESOURCE_ url=\"";
// Used in place of the duration when ffprobe fails or answers no number: with it the expected size
// is 375,000,000 bytes and the limit 480 seconds.
constexpr double kFallbackDurationSec = 60;
// 50 Mbit/s as bytes per second: 6,250,000.
constexpr uint64_t kBytesPerSecond = 50'000'000 / 8;
// The wait's floor: any input of 15 seconds or less waits 120 seconds.
constexpr uint64_t kMinimumLimitSeconds = 120;
// Far beyond any real wait, small enough to count in milliseconds without overflowing.
constexpr uint64_t kLongestLimitSeconds = 1'000'000'000;
// Counted after the poll that first sees a size, so the finish comes on the fifth poll in a row
// showing it.
constexpr int kStablePollsBeforeFinish = 3;

// A path holding a NUL byte names no file: the system would read it only up to that byte.

bool is_file(const fs::path& path) {
  std::error_code error;
  // Errors are discarded: a path that cannot be checked counts as no file.
  return !core::holds_nul_byte(path.native()) && fs::is_regular_file(path, error);
}

std::string path_text(const fs::path& path) { return core::valid_utf8(path.string()); }

fs::path setting_inside(const fs::path& droplet) { return droplet / "Settings" / kSettingFileName; }

// Answers the first regular file in the candidates' order, so earlier entries win.
std::optional<fs::path> first_file(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The droplet helper, packaged in a resource root or inside an installed droplet.
bool droplet_helper_found(const AppHandle& app, const CompressorSetup& setup) {
  std::vector<fs::path> helpers;
  for (const fs::path& root : bundled_tools::resource_roots(app)) helpers.push_back(root / kDropletAppName / kDropletHelper);
  for (const fs::path& droplet : setup.installed_droplets) helpers.push_back(droplet / kDropletHelper);
  return first_file(helpers).has_value();
}

std::string not_found_preset_detail() {
  return fmt::format("No encontrado — compila con {} o instala TINTORA en /Applications", kPackagingCommand);
}

// One path component for a URL: unreserved ASCII stays, every other byte of its UTF-8 form is
// written %XX.
std::string percent_encode(std::string_view name) {
  std::string encoded;
  // Example: "LUT 1.cube" gives "LUT%201.cube"; each byte of a multi-byte character becomes its
  // own %XX.
  for (unsigned char byte : core::valid_utf8(name)) {
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved)
      encoded += static_cast<char>(byte);
    else
      encoded += fmt::format("%{:02X}", byte);
  }
  return encoded;
}

Result<std::string> read_text_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of the programs this process starts later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(core::os_error_text(errno));
  // The UniqueFd closes the descriptor on every return below.
  process::UniqueFd file(fd);
  auto bytes = process::read_to_end(file.get());
  if (!bytes) return fail(bytes.error());
  // Text that is not valid UTF-8 is refused instead of being passed on to the rewriter.
  if (!core::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<void> write_text_file(const fs::path& path, std::string_view text) {
  // Created with mode 0644 before the umask, and truncated, so a shorter text leaves nothing of an
  // older one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(core::os_error_text(errno));
  int write_error = 0;
  // A write may take fewer bytes than asked: the loop resends the rest, and retries a call cut
  // short by a signal.
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      write_error = errno;
      break;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  // The descriptor is always closed; a close failure is reported only when no write failed first.
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) return fail(core::os_error_text(write_error));
  return {};
}

std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars takes no leading plus sign, so one is dropped; the rest must be consumed
  // whole, so "12.5s", "+" or an empty text gives none.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The run's own folder for the rewritten setting, removed with its contents when it ends.
class RunFolder {
 public:
  static Result<RunFolder> create(const fs::path& parent) {
    std::error_code error;
    // The parent is created first, with any missing ancestors.
    fs::create_directories(parent, error);
    if (error) return fail(core::os_error_text(error.value()));
    // The process id alone would let two runs at once share (and delete) one folder.
    auto folder = core::ScratchPath::create_folder(
        (parent / fmt::format("quorvex-compressor-{}-XXXXXX", ::getpid())).string(), core::WrittenBy::this_process);
    if (!folder) return fail(folder.error());
    return RunFolder(std::move(*folder));
  }
  RunFolder(RunFolder&& other) noexcept = default;
  // Only move construction is allowed, so no assignment can drop a folder without removing it.
  RunFolder& operator=(RunFolder&&) = delete;
  ~RunFolder() { remove(); }

  const fs::path& path() const { return scratch_.path(); }
  // Repeatable: after the removal the scratch path is reset to a default ScratchPath, so the
  // destructor or a second call finds an empty path and does nothing.
  void remove() {
    if (path().empty()) return;
    std::error_code ignored;
    fs::remove_all(path(), ignored);
    scratch_ = core::ScratchPath();
  }

 private:
  explicit RunFolder(core::ScratchPath scratch) : scratch_(std::move(scratch)) {}
  core::ScratchPath scratch_;  // removed by the application's close path too
};

std::unexpected<std::string> overwrite_refused(std::string_view output_path, std::string_view reason) {
  return fail(fmt::format("No se pudo sobrescribir la salida ({}): {}", output_path, reason));
}

// Compressor writes the output itself: what stands there is deleted first. A link is followed,
// so the file it names is replaced and the link kept; a device, FIFO or socket is never deleted,
// nor a file this user may not write. Answers the folders made for the output.
Result<core::OutputFolders> prepare_output_path(const std::string& output_path) {
  fs::path output(output_path);
  Result<core::OutputFolders> folders = core::OutputFolders::make(output);
  if (!folders) return folders;
  const auto refused = [&output_path](std::string_view reason) { return overwrite_refused(output_path, reason); };
  // Nothing is deleted for a name holding a NUL byte: cut short there, it would name another file.
  if (core::holds_nul_byte(output.native())) return folders;
  // The target is what a link names, so that file is what gets unlinked while the link stays.
  Result<core::OutputTarget> target = core::resolve_output_target(output);
  if (!target) return refused(target.error());
  // A special file too: Compressor would write into a device or wait on a FIFO.
  if (auto writable = core::refuse_unwritable_output(output_path); !writable) return refused(writable.error());
  // unlink, not a recursive removal: a folder at the output path is refused, not emptied.
  if (target->kind != core::OutputTarget::Kind::absent && ::unlink(target->path.c_str()) != 0) {
    return refused(core::os_error_text(errno));
  }
  return folders;
}

// Compressor's command line: submits the job and returns; its output is discarded.
Result<int> submit_to_compressor(const fs::path& compressor, const std::string& input_path,
                                 const fs::path& setting_path, const std::string& output_path) {
  // All three streams are empty, so no pipe is left for this process to drain; the batch name
  // carries this process's id.
  process::SpawnSpec launch{
      .program = compressor.string(),
      .args = {"-batchname", fmt::format("Solvane Tools {}", ::getpid()), "-jobpath", input_path, "-settingpath",
               setting_path.string(), "-locationpath", output_path},
      .stdin_mode = process::Stream::empty,
      .stdout_mode = process::Stream::empty,
      .stderr_mode = process::Stream::empty,
  };
  auto child = process::spawn(launch);
  if (!child) return fail("No se pudo ejecutar Compressor: " + child.error());
  // Waits only for the command line to exit, which ends the submission, not the encode; the exit
  // code is answered, not judged here.
  auto code = child->wait();
  if (!code) return fail("No se pudo ejecutar Compressor: " + code.error());
  return *code;
}

std::optional<uint64_t> output_size(const fs::path& output) {
  std::error_code error;
  if (!fs::is_regular_file(output, error)) return std::nullopt;
  uint64_t size = fs::file_size(output, error);
  // An empty file counts as no output, so a file Compressor has only just created does not start
  // the finish test.
  if (error || size == 0) return std::nullopt;
  return size;
}

std::chrono::milliseconds wait_limit(double duration_sec, const CompressorSetup& setup) {
  // A test's limit is used as given, without the cap.
  if (setup.time_limit) return *setup.time_limit;
  // Capped before the conversion to milliseconds; for a 10-second input, max(80, 120) gives 120
  // seconds.
  return std::chrono::seconds(std::min(wait_limit_seconds(duration_sec), kLongestLimitSeconds));
}

}  // namespace

nlohmann::ordered_json to_json(const TintoraExportStatus& status) {
  // ordered_json keeps the keys in the order listed here.
  return {{"compressorReady", status.compressor_ready}, {"presetReady", status.preset_ready},
          {"dropletBundled", status.droplet_bundled},   {"exportReady", status.export_ready},
          {"compressorDetail", status.compressor_detail}, {"presetDetail", status.preset_detail}};
}

std::optional<fs::path> locate_compressor(const CompressorSetup& setup) { return first_file(setup.compressor_programs); }

std::optional<fs::path> locate_tintora_setting(const AppHandle& app, const CompressorSetup& setup) {
  std::vector<fs::path> candidates;
  for (const fs::path& root : bundled_tools::resource_roots(app)) {
    candidates.push_back(root / kSettingFileName);
    candidates.push_back(setting_inside(root / kDropletAppName));
  }
  for (const fs::path& droplet : setup.installed_droplets) candidates.push_back(setting_inside(droplet));
  return first_file(candidates);
}

TintoraExportStatus tintora_export_status(const AppHandle& app, const CompressorSetup& setup) {
  auto compressor = locate_compressor(setup);
  auto setting = locate_tintora_setting(app, setup);
  TintoraExportStatus status;
  status.compressor_ready = compressor.has_value();
  status.preset_ready = setting.has_value();
  status.droplet_bundled = droplet_helper_found(app, setup);
  // The droplet helper is reported but plays no part in readiness.
  status.export_ready = status.compressor_ready && status.preset_ready;
  status.compressor_detail = compressor ? path_text(*compressor) : std::string(kNoCompressor);
  status.preset_detail = setting ? path_text(*setting) : not_found_preset_detail();
  return status;
}

bool tintora_export_ready(const AppHandle& app, const CompressorSetup& setup) {
  return tintora_export_status(app, setup).export_ready;
}

std::string file_url(const fs::path& path) {
  std::string url = "file://";
  for (const fs::path& component : path) {
    std::string name = component.string();
    if (name == "/")
      url += "/";
    else if (name == "..")
      url += "../";
    else if (!name.empty() && name != ".")
      url += percent_encode(name) + "/";
  }
  if (url.size() > std::string_view("file://").size()) url.pop_back();
  return url;
}

std::string setting_with_url(std::string_view setting, std::string_view url) {
  size_t marker = setting.find(kJobResourceMarker);
  if (marker == std::string_view::npos) return std::string(setting);
  // Example: in url="old"/> value_start points at the o and closing_quote at the quote after the
  // d; the result is the text up to value_start, the url, then everything from closing_quote on.
  size_t value_start = marker + kJobResourceMarker.size();
  size_t closing_quote = setting.find('"', value_start);
  if (closing_quote == std::string_view::npos) return std::string(setting);
  std::string rewritten(setting.substr(0, value_start));
  rewritten += url;
  rewritten += setting.substr(closing_quote);
  return rewritten;
}

Result<void> write_setting_with_lut(const fs::path& setting_template, const fs::path& lut_path,
                                    const fs::path& destination) {
  auto setting = read_text_file(setting_template);
  if (!setting) return fail("No se pudo leer el preset TINTORA: " + setting.error());
  std::error_code error;
  fs::path lut = fs::canonical(lut_path, error);
  // A LUT path that cannot be made canonical is used as given.
  if (error) lut = lut_path;
  auto written = write_text_file(destination, setting_with_url(*setting, file_url(lut)));
  if (!written) return fail("No se pudo preparar el preset: " + written.error());
  return {};
}

Result<double> probe_duration_sec(const std::string& ffprobe_path, const std::string& input_path) {
  // With noprint_wrappers and nokey ffprobe prints only the number, such as 12.345000; white space
  // around it is trimmed before parsing.
  auto outcome = process::run_captured(
      {ffprobe_path,
       {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
        media_program::media_path_argument(input_path)}});
  if (!outcome) return fail("No se pudo ejecutar ffprobe: " + outcome.error());
  if (outcome->code != 0) return fail("ffprobe no pudo leer la duración del vídeo");
  auto duration = parse_decimal(core::trim_white_space(core::valid_utf8(outcome->out)));
  if (!duration) return fail("Duración de vídeo inválida");
  return *duration;
}

uint64_t expected_output_bytes(double duration_sec) {
  double bytes = duration_sec * static_cast<double>(kBytesPerSecond);
  uint64_t whole = 0;
  // 2^64 as a double: converting a value at or above it to uint64_t is undefined, so it saturates
  // instead; NaN and values not above zero fail both tests and end at 1.
  if (bytes >= 18446744073709551615.0)
    whole = std::numeric_limits<uint64_t>::max();
  else if (bytes > 0)
    whole = static_cast<uint64_t>(bytes);
  // At least 1, so the progress percentage never divides by zero.
  return std::max<uint64_t>(whole, 1);
}

uint64_t wait_limit_seconds(double duration_sec) {
  // Example: 30 seconds gives 240, 10 seconds gives 120; std::max answers NaN for a NaN duration,
  // hence the check below.
  double seconds = std::max(8 * duration_sec, static_cast<double>(kMinimumLimitSeconds));
  if (std::isnan(seconds)) return kMinimumLimitSeconds;
  if (seconds >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(seconds);
}

Result<void> refuse_unwritable_output(const std::string& output_path) {
  if (auto writable = core::refuse_unwritable_output(output_path); !writable) {
    return overwrite_refused(output_path, writable.error());
  }
  return {};
}

Result<std::string> run_tintora_compressor_export(const AppHandle& app, const std::string& ffprobe_path,
                                                  const std::string& input_path, const std::string& output_path,
                                                  const std::string& lut_path, const CompressorSetup& setup) {
  // The checks run in this order: Compressor, setting template, input, LUT; only after all of them
  // is anything deleted at the output path.
  auto compressor = locate_compressor(setup);
  if (!compressor)
    return fail("Apple Compressor no está instalado. Instálalo desde la App Store o el bundle de Final Cut Pro.");
  auto setting_template = locate_tintora_setting(app, setup);
  if (!setting_template) return fail("No se encontró el preset TINTORA empaquetado en la aplicación.");
  if (auto input = media_program::require_input_file(input_path); !input) return fail(input.error());
  if (!is_file(lut_path)) return fail("No se encontró el LUT: " + lut_path);
  // The output's folders are removed again unless the export succeeds.
  Result<core::OutputFolders> output_folders = prepare_output_path(output_path);
  if (!output_folders) return fail(output_folders.error());

  fs::path temp_parent = setup.temp_parent;
  if (temp_parent.empty()) {
    temp_parent = core::system_temporary_folder();
  }
  auto run_folder = RunFolder::create(temp_parent);
  if (!run_folder) return fail("No se pudo crear carpeta temporal: " + run_folder.error());
  fs::path setting = run_folder->path() / kSettingFileName;
  if (auto written = write_setting_with_lut(*setting_template, lut_path, setting); !written)
    return fail(written.error());

  // A failed probe is no error here: the fallback duration only scales the progress and the limit.
  double duration = probe_duration_sec(ffprobe_path, input_path).value_or(kFallbackDurationSec);
  emit_export_progress(app, 0, "Preparando conversión…");
  if (!core::is_valid_utf8(setting.string())) return fail("Ruta de preset inválida");

  auto code = submit_to_compressor(*compressor, input_path, setting, output_path);
  // The scratch folder goes as soon as the submitting command exits, whatever its result, and
  // before the wait.
  run_folder->remove();
  if (!code) return fail(code.error());
  if (*code != 0) return fail(fmt::format("Compressor finalizó con código {}", *code));
  if (auto waited = wait_for_compressor_output(app, output_path, duration, setup); !waited)
    return fail(waited.error());
  // Only on this path are the output's new folders kept.
  output_folders->keep();
  return output_path;
}

Result<void> wait_for_compressor_output(const AppHandle& app, const std::string& output_path, double duration_sec,
                                        const CompressorSetup& setup) {
  const uint64_t expected = expected_output_bytes(duration_sec);
  // The finish test needs a size above this quarter, so a pause early in the encode does not end
  // the wait.
  const uint64_t quarter = expected / 4;
  const auto limit = wait_limit(duration_sec, setup);
  const auto start = std::chrono::steady_clock::now();
  emit_export_progress(app, 2, kProgressLabel);

  uint64_t last_size = 0;
  double last_pct = 0;
  int stable = 0;
  // Whole elapsed seconds below a whole-second limit is the same as the elapsed time below it.
  while (std::chrono::steady_clock::now() - start < limit) {
    if (auto size = output_size(output_path)) {
      // The share of the expected size, kept within 2 to 99 so that 100 is sent only at the
      // finish; with 375,000,000 bytes expected, 150,000,000 written gives 40.
      double pct = std::clamp(static_cast<double>(*size) / static_cast<double>(expected) * 100, 2.0, 99.0);
      // Progress is sent on every size change, or when the percentage moves by half a point or
      // more.
      if (*size != last_size || std::abs(pct - last_pct) >= 0.5) {
        last_pct = pct;
        emit_export_progress(app, pct, kProgressLabel);
      }
      if (*size == last_size && *size > quarter) {
        if (stable == kStablePollsBeforeFinish) {
          emit_export_progress(app, 100, "Finalizando…");
          return {};
        }
        ++stable;
      } else {
        // A new size, or one not yet above a quarter, restarts the count and becomes the size the
        // next poll is compared with.
        stable = 0;
        last_size = *size;
      }
    }
    std::this_thread::sleep_for(setup.poll_interval);
  }
  // Once the limit has passed, any non-empty output counts as success, stable or not.
  if (output_size(output_path)) return {};
  return fail("Compressor no generó el archivo de salida a tiempo: " + output_path);
}

}  // namespace compressor_export
