/*
 * Builds the handle given to commands around one shared window slot: a lookup by label yields a
 * keep-above setter, and events are queued to the main thread for bridge::deliver.
 */
#include "shell/app_handle.h"

#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "tools/bundled_tools.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

MainWindow main_window(std::shared_ptr<WindowSlot> window) {
  return MainWindow{[window](bool enabled) -> Result<void> {
    // Checked when called; the posted work checks the GTK window again, as it may be gone by the
    // time it runs.
    if (!window->open) return fail("runtime error: the window is closed");
    auto apply = [window, enabled] {
      if (window->window) gtk_window_set_keep_above(window->window, enabled);
    };
    if (main_thread::is_current())
      apply();
    else
      main_thread::post(std::move(apply));
    return {};
  }};
}

}  // namespace

AppHandle make_app_handle(std::shared_ptr<WindowSlot> window) {
  AppHandle app;
  app.resource_dir = resource_dir();
  app.window_by_label = [window](std::string_view label) -> std::optional<MainWindow> {
    if (label != window->label || !window->open) return std::nullopt;
    return main_window(window);
  };
  app.emit = [window](std::string_view event, const std::string& payload_json) {
    // The event is copied into a string because the view may not outlive the posted task.
    main_thread::post([window, event = std::string(event), payload_json] {
      bridge::deliver(*window, event, payload_json);
    });
  };
  return app;
}

std::optional<fs::path> resource_dir() { return bundled_tools::resource_dir_from_exe(); }

}  // namespace shell
