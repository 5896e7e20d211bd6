// The one command that acts on the window itself.

#include "commands/bodies.h"

namespace command_bodies {

Answer set_window_always_on_top(const AppHandle& app, bool enabled) {
  std::optional<MainWindow> window;
  if (app.window_by_label) window = app.window_by_label("main");
  if (!window || !window->set_always_on_top) return fail("main window not found");
  Result<void> changed = window->set_always_on_top(enabled);
  if (!changed) return fail("set_always_on_top failed: " + changed.error());
  return nullptr;
}

}  // namespace command_bodies
