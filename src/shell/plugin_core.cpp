// The shell's own commands: the application's identity, read-only window queries and the
// maximize toggle, path operations, and events (which the bridge script handles in the page).

#include <glib.h>

#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/standard_folders.h"
#include "shell/bridge.h"
#include "shell/path_ops.h"
#include "shell/plugins.h"

namespace plugins {
namespace {

using nlohmann::json;

// Returns nullopt for a command this plugin does not know, so the caller can tell that apart from
// a failed or null answer. bundle_type answers JSON null.
std::optional<Result<json>> app_command(const shell::Shell& shell, const std::string& command) {
  const auto& config = shell.config;
  if (command == "name") return config.product_name;
  if (command == "version") return config.version_text;
  if (command == "identifier") return config.identifier;
  // Built from the WebKit major, minor and micro numbers read at run time.
  if (command == "shell_version") return fmt::format("webkitgtk {}.{}.{}", webkit_get_major_version(),
                                                     webkit_get_minor_version(), webkit_get_micro_version());
  if (command == "bundle_type") return nullptr;
  return std::nullopt;
}

json size_of(int width, int height) { return {{"width", width}, {"height", height}}; }
json position_of(int x, int y) { return {{"x", x}, {"y", y}}; }

// A missing monitor becomes JSON null, and so does the name of a monitor without a model. Geometry
// and work area are reported as GDK gives them, next to the scale factor.
json monitor_of(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area, work_area;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json()},
          {"size", size_of(area.width, area.height)},
          {"position", position_of(area.x, area.y)},
          {"workArea", {{"position", position_of(work_area.x, work_area.y)},
                        {"size", size_of(work_area.width, work_area.height)}}},
          {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

std::optional<Result<json>> monitor_query(GtkWindow* window, const std::string& command) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // current_monitor needs the realized GDK window, so before the window is realized it answers
  // null.
  if (command == "current_monitor")
    return monitor_of(surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr);
  if (command == "primary_monitor") return monitor_of(gdk_display_get_primary_monitor(display));
  if (command == "available_monitors") {
    json list = json::array();
    // There is one entry per monitor index the display reports, in that order.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return list;
  }
  return std::nullopt;
}

// "dark" when the desktop asks applications for their dark variant or its theme is a dark one.
std::string theme_of(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
               nullptr);
  // g_object_get hands back a copy of the theme name, which this holder frees. The "-dark" test is
  // case-sensitive, so "Adwaita-dark" counts and "Adwaita-Dark" does not.
  std::unique_ptr<gchar, decltype(&g_free)> name(theme_name, &g_free);
  const bool dark = prefer_dark || (name && std::string_view(name.get()).ends_with("-dark"));
  return dark ? "dark" : "light";
}

std::optional<Result<json>> window_query(GtkWindow* window, const std::string& command) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // Without a realized GDK window the state is empty, so is_fullscreen and is_minimized answer
  // false.
  const auto state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  int width = 0, height = 0;
  // Both names answer the same GTK window size.
  if (command == "inner_size" || command == "webview_size") {
    gtk_window_get_size(window, &width, &height);
    return size_of(width, height);
  }
  if (command == "outer_size") {
    // Frame extents include the decorations and need the GDK window; without it the outer size
    // falls back to the inner size.
    if (surface) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      return size_of(frame.width, frame.height);
    }
    gtk_window_get_size(window, &width, &height);
    return size_of(width, height);
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    // The position stays at (0, 0) while the window is unrealized.
    if (surface) gdk_window_get_origin(surface, &x, &y);
    return position_of(x, y);
  }
  if (command == "outer_position") {
    GdkRectangle frame{};
    if (surface) gdk_window_get_frame_extents(surface, &frame);
    return position_of(frame.x, frame.y);
  }
  if (command == "theme") return theme_of(window);
  if (command == "scale_factor") return gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (command == "is_maximized") return gtk_window_is_maximized(window) != FALSE;
  if (command == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (command == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (command == "is_focused") return gtk_window_is_active(window) != FALSE;
  if (command == "is_decorated") return gtk_window_get_decorated(window) != FALSE;
  if (command == "is_resizable") return gtk_window_get_resizable(window) != FALSE;
  if (command == "is_visible") return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  // A window without a title answers an empty string, not null.
  if (command == "title") return gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return nullptr;
  }
  // Any name not matched above falls through to the monitor queries, which return nullopt for an
  // unknown name.
  return monitor_query(window, command);
}

// The one window and its web view, both under the window's label.
std::optional<Result<json>> window_list(const shell::WindowSlot& window, const std::string& command) {
  // The shell has one window, listed by its label. Its web view carries that same label both as
  // its own label and as its window's label.
  if (command == "get_all_windows") return json::array({window.label});
  if (command == "get_all_webviews")
    return json::array({{{"windowLabel", window.label}, {"label", window.label}}});
  return std::nullopt;
}

std::optional<Result<json>> path_command(const shell::Shell& shell, const shell::PluginRequest& request) {
  const auto& command = request.command;
  // join and resolve_directory come first because they take no path. Every later command, known or
  // not, must carry a string "path" before it is matched.
  if (command == "join") {
    auto parts = texts(request, "paths");
    if (!parts) return std::unexpected(parts.error());
    return path_ops::join(*parts);
  }
  if (command == "resolve_directory") {
    auto directory = text(request, "directory");
    if (!directory) return std::unexpected(directory.error());
    // Each known name maps to one folder: GLib's home folder, the shell's data folder or the
    // system temporary folder. Any other name fails.
    if (*directory == "home") return std::string(g_get_home_dir());
    if (*directory == "appData") return shell.data_dir.string();
    if (*directory == "temp") return core::system_temporary_folder().string();
    return fail(fmt::format("unknown directory `{}`", *directory));
  }
  auto path = text(request, "path");
  if (!path) return std::unexpected(path.error());
  if (command == "dirname") return path_ops::dirname(*path);
  if (command == "basename") {
    auto suffix = optional_text(request, "ext");
    if (!suffix) return std::unexpected(suffix.error());
    // An absent "ext" becomes the empty suffix, which strips nothing.
    return path_ops::basename(*path, suffix->value_or(""));
  }
  if (command == "extname") return path_ops::extname(*path);
  // resolve is the same text-only normalization: nothing is looked up on disk and a relative path
  // stays relative.
  if (command == "normalize" || command == "resolve") return path_ops::normalize(*path);
  if (command == "is_absolute") return path_ops::is_absolute(*path);
  return std::nullopt;
}

// The page's own listeners are the only ones, so an event the page emits goes back to them; for
// emit_to only when it names the window ("main", {label: "main"}) or any target ({kind: "Any"}).
std::optional<Result<json>> emit_event(const shell::Shell& shell, const shell::PluginRequest& request) {
  auto event = text(request, "event");
  if (!event) return std::unexpected(event.error());
  // The name is validated before the target, so a bad name fails even when nothing would be
  // delivered.
  if (!bridge::valid_event_name(*event))
    return fail(fmt::format("invalid args `event` for command `{}`: Event name must include only "
                            "alphanumeric characters, `-`, `/`, `:` and `_`.", request.command));
  bool to_window = true;
  if (request.command == "emit_to") {
    const json target = request.args.value("target", json());
    const auto member = [&target](const char* key) {
      return target.is_object() ? target.value(key, json()) : json();
    };
    // A target that is not an object gives null for every member, so only a plain label string can
    // match it. For example, {kind: "Any"} and "main" both reach a window labelled main.
    to_window = target == shell.window->label || member("label") == shell.window->label ||
                member("kind") == "Any";
  }
  // The payload defaults to null and travels as compact JSON text. emit answers null whether or
  // not anything was delivered.
  if (to_window)
    bridge::deliver(*shell.window, *event, core::json_compact(request.args.value("payload", json())));
  return nullptr;
}

// A command without an answer does not exist: the router reports it not found.
bool answer_known(shell::PluginRequest& request, const std::optional<Result<json>>& result) {
  if (!result) return false;
  answer(request.responder, *result);
  return true;
}

}  // namespace

// Five plugins are built from four handlers. window and webview share one handler, so every window
// command also works under the webview prefix.
std::vector<shell::Plugin> core() {
  shell::Plugin app{"app", [](shell::Shell& shell, shell::PluginRequest& request) {
                      return answer_known(request, app_command(shell, request.command));
                    }, {}};
  auto window_handle = [](shell::Shell& shell, shell::PluginRequest& request) {
    // A closed window answers every command of these two plugins with the same error, unknown ones
    // included, rather than reporting it not found.
    if (!shell.window || !shell.window->window) {
      answer(request.responder, Result<json>(fail("the window is closed")));
      return true;
    }
    // The list commands are tried before the queries, and the queries end in the monitor queries.
    if (auto listed = window_list(*shell.window, request.command)) return answer_known(request, listed);
    return answer_known(request, window_query(shell.window->window, request.command));
  };
  shell::Plugin window{"window", window_handle, {}};
  shell::Plugin webview{"webview", window_handle, {}};
  shell::Plugin path{"path", [](shell::Shell& shell, shell::PluginRequest& request) {
                       return answer_known(request, path_command(shell, request));
                     }, {}};
  // Listening happens in the page; the native side only acknowledges.
  shell::Plugin event{"event", [](shell::Shell& shell, shell::PluginRequest& request) {
                        if (request.command == "emit" || request.command == "emit_to")
                          return answer_known(request, emit_event(shell, request));
                        // listen and unlisten only get a null acknowledgement; any other name is
                        // left unhandled for the router.
                        if (request.command != "listen" && request.command != "unlisten") return false;
                        answer(request.responder, Result<json>(json()));
                        return true;
                      }, {}};
  return {std::move(app), std::move(window), std::move(webview), std::move(path), std::move(event)};
}

}  // namespace plugins
