/*
 * Builds what the first-run panel shows and runs the installer script. build_system_setup_status
 * checks for packaged media tools first and searches the system for ffmpeg only when none are
 * packaged. It then assembles four component entries in a fixed order, and only the first of them
 * (ffmpeg) sets all_ready and core_ready. run_setup_script starts bash on the located script. A
 * separate reader thread forwards its standard output line by line as progress, while this thread
 * drains standard error. When the script exits non-zero, the first line of that error text is
 * reported.
 */
#include "tools/setup.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/progress.h"
#include "core/text.h"
#include "tools/bundled_tools.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

using compressor_export::kPackagingCommand;
constexpr std::string_view kBuildCommand = "scripts/build.sh";

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string path_text(const fs::path& path) { return core::valid_utf8(path.string()); }

// Runs `which ffmpeg` with no time limit. A failed start or a non-zero exit gives nothing. The
// printed text is trimmed but never checked to be an existing file.
std::optional<fs::path> which_ffmpeg() {
  auto outcome = process::run_captured({"which", {"ffmpeg"}});
  if (!outcome || outcome->code != 0) return std::nullopt;
  std::string printed(core::trim_white_space(core::valid_utf8(outcome->out)));
  if (printed.empty()) return std::nullopt;
  return fs::path(printed);
}

// Ready when ffmpeg is packaged or found on the system. The packaged case wins the detail text.
// The caller looks for a system ffmpeg only when nothing is packaged, so a system path appears
// only in the second branch.
SetupComponentStatus ffmpeg_component(bool packaged, const std::optional<fs::path>& system_ffmpeg) {
  SetupComponentStatus component{.id = "ffmpeg", .label = "FFmpeg (vídeo y audio)"};
  component.ready = packaged || system_ffmpeg.has_value();
  if (packaged)
    component.detail = "Incluido en la app (portable)";
  else if (system_ffmpeg)
    component.detail = fmt::format("Sistema · {} — para llevarlo dentro de la app, ejecuta {} y vuelve a compilar",
                                   path_text(*system_ffmpeg), kPackagingCommand);
  else
    component.detail = fmt::format("No empaquetado — ejecuta {} en este equipo de compilación", kPackagingCommand);
  return component;
}

// Always ready: nothing is checked, because WebP is built into the application.
SetupComponentStatus webp_component() {
  return {.id = "webp", .label = "WebP (libwebp)", .ready = true, .detail = "Integrado en la app (libwebp)"};
}

// Ready when the droplet is bundled or its preset is detected. The bundled case takes precedence
// in the detail text.
SetupComponentStatus droplet_component(const compressor_export::TintoraExportStatus& droplet) {
  SetupComponentStatus component{.id = "droplet", .label = "Droplet TINTORA"};
  component.ready = droplet.droplet_bundled || droplet.preset_ready;
  if (droplet.droplet_bundled)
    component.detail = "Incluido en la app (TINTORA - SLOG3.app)";
  else if (droplet.preset_ready)
    component.detail = "Preset detectado · " + droplet.preset_detail;
  else
    component.detail = fmt::format("No empaquetado — compila con {}", kPackagingCommand);
  return component;
}

// Readiness comes from compressor_ready alone. It never affects all_ready or core_ready, which
// follow the ffmpeg entry.
SetupComponentStatus compressor_component(const compressor_export::TintoraExportStatus& droplet) {
  SetupComponentStatus component{.id = "compressor", .label = "Apple Compressor"};
  component.ready = droplet.compressor_ready;
  if (droplet.compressor_ready)
    component.detail = fmt::format("Opcional · {} — solo para motor Droplet", droplet.compressor_detail);
  else
    component.detail =
        "Opcional — solo para motor Droplet (App Store / Final Cut Pro). El resto de la app no lo necesita.";
  return component;
}

// Picks one of three texts in the same priority as ffmpeg_component: packaged, then system ffmpeg,
// then neither.
std::string install_hint(bool packaged, bool system_ffmpeg) {
  if (packaged)
    return "Listo: FFmpeg, WebP y droplet TINTORA van dentro de la app. Puedes copiar el .app a cualquier Mac.";
  if (system_ffmpeg)
    return fmt::format(
        "FFmpeg del sistema detectado. Para compartir la app, ejecuta {} y compílala con {}: así lleva FFmpeg dentro.",
        kPackagingCommand, kBuildCommand);
  return fmt::format("Falta FFmpeg embebido. En el Mac de compilación: {} y después {}.", kPackagingCommand,
                     kBuildCommand);
}

// The reader thread: every non-empty, trimmed UTF-8 line of the script's output at 15.
void forward_script_lines(AppHandle app, process::UniqueFd output) {
  // The reader uses the raw descriptor. `output` owns it, so the pipe stays open until this
  // function returns.
  process::LineReader reader(output.get());
  for (;;) {
    auto line = reader.next();
    // Forwarding stops on a read error as well as at the end of the stream. Either way the thread
    // just returns.
    if (!line || !*line) return;
    // A line that is not valid UTF-8 is dropped whole rather than repaired.
    if (!core::is_valid_utf8(**line)) continue;
    std::string_view trimmed = core::trim_white_space(**line);
    if (!trimmed.empty()) emit_export_progress(app, 15, trimmed);
  }
}

// Text up to the first "\n", minus a trailing "\r". With no "\n" at all, find answers npos and the
// whole text is kept. Example: "bad\r\nmore" gives "bad".
std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

nlohmann::ordered_json to_json(const SetupComponentStatus& component) {
  return {{"id", component.id}, {"label", component.label}, {"ready", component.ready}, {"detail", component.detail}};
}

nlohmann::ordered_json to_json(const SystemSetupStatus& status) {
  auto components = nlohmann::ordered_json::array();
  for (const SetupComponentStatus& component : status.components) components.push_back(to_json(component));
  return {{"allReady", status.all_ready},
          {"coreReady", status.core_ready},
          {"components", std::move(components)},
          {"canAutoInstall", status.can_auto_install},
          {"installHint", status.install_hint}};
}

SystemSetupStatus build_system_setup_status(const AppHandle& app, const SystemLocations& locations) {
  bool packaged = bundled_tools::resolve_bundled_media_tools(app).has_value();
  auto droplet = compressor_export::tintora_export_status(app, locations.droplet);
  std::optional<fs::path> system_ffmpeg;
  // A packaged application never runs `which` or probes the fixed paths.
  if (!packaged) system_ffmpeg = find_system_ffmpeg(locations);

  SystemSetupStatus status;
  status.components = {ffmpeg_component(packaged, system_ffmpeg), webp_component(), droplet_component(droplet),
                       compressor_component(droplet)};
  // Both flags copy the ffmpeg entry, which is first in the list. The droplet and Compressor
  // entries never change them.
  status.all_ready = status.core_ready = status.components.front().ready;
  status.can_auto_install = false;
  status.install_hint = install_hint(packaged, system_ffmpeg.has_value());
  return status;
}

std::optional<fs::path> find_system_ffmpeg(const SystemLocations& locations) {
  // The first candidate that is a regular file wins, in list order. is_file swallows filesystem
  // errors, so a path that cannot be inspected counts as absent.
  for (const fs::path& candidate : locations.ffmpeg_paths) {
    if (is_file(candidate)) return candidate;
  }
  return which_ffmpeg();
}

Result<fs::path> locate_setup_all_script(const AppHandle& app) {
  std::vector<fs::path> candidates;
  if (app.resource_dir) candidates.push_back(*app.resource_dir / "setup-all.sh");
  std::error_code error;
  // When the working folder cannot be read, only the resource-folder candidate is tried.
  fs::path working = fs::current_path(error);
  if (!error) {
    candidates.push_back(working / "scripts/setup-all.sh");
    candidates.push_back(working / "../scripts/setup-all.sh");
  }
  for (const fs::path& candidate : candidates) {
    if (is_file(candidate)) return candidate;
  }
  return fail("No se encontró el instalador (setup-all.sh). Reinstala Solvane Tools.");
}

Result<void> run_setup_script(const AppHandle& app, const fs::path& script) {
  emit_export_progress(app, 2, "Iniciando instalación…");
  // Standard input is inherited so the script can read the application's own input. Both outputs
  // are piped.
  auto child = process::spawn({.program = "/bin/bash",
                               .args = {script.string()},
                               .stdin_mode = process::Stream::inherit,
                               .stdout_mode = process::Stream::pipe,
                               .stderr_mode = process::Stream::pipe});
  if (!child) return fail("No se pudo ejecutar el instalador: " + child.error());
  // A separate thread drains standard output while this one reads standard error. Otherwise a
  // script that filled the stdout pipe would stall while this thread waits for stderr to end.
  std::jthread reader(forward_script_lines, app, child->take_stdout());
  process::UniqueFd error_pipe = child->take_stderr();

  // Standard error is read to its end before waiting. If that read fails, its error stands in for
  // the exit code and no wait happens.
  auto error_text = process::read_to_end(error_pipe.get());
  Result<int> code = error_text ? child->wait() : Result<int>(fail(error_text.error()));
  if (!code) {
    // After a failed read or wait, the child is killed and waited for again, so it is reaped
    // before the error returns.
    child->kill();
    (void)child->wait();
    reader.join();
    return fail("Error esperando instalación: " + code.error());
  }
  reader.join();  // every line event goes out before the last one
  if (*code != 0) {
    std::string text = core::valid_utf8(*error_text);
    // An empty error text is reported as "error desconocido"; otherwise only its first line is
    // shown.
    return fail("La instalación falló: " + (text.empty() ? std::string("error desconocido") : first_line(text)));
  }
  emit_export_progress(app, 100, "Instalación completada");
  return {};
}

}  // namespace setup
