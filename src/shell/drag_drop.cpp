/*
 * Turns GTK drag signals on the web view into the page's drag-drop events for file drags from
 * other applications. The handlers share the Shell's DragState, keyed by the drag context. Motion
 * adopts a new outside drag and asks for its URI list. The data handler sends enter once the paths
 * arrive, and a leave is deferred so that a drop can cancel it. A drop fetches the data again to
 * send drop. Returning FALSE hands other drags to WebKit.
 */
#include "shell/drag_drop.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "shell/bridge.h"

namespace drag_drop {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view event_name = "drag-drop";

ordered_json position(double x, double y) { return {{"x", x}, {"y", y}}; }

void send(shell::Shell& shell, const std::string& payload) {
  if (shell.window) bridge::deliver(*shell.window, event_name, payload);
}

GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* context) {
  GtkTargetList* wanted = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(wanted, 0);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, wanted);
  gtk_target_list_unref(wanted);
  return target;
}

// A drag of files from another application; drags from inside the window stay WebKit's.
bool outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // No source widget means the drag began outside this process; it must also offer a URI-list
  // target.
  return gtk_drag_get_source_widget(context) == nullptr &&
         uri_list_target(widget, context) != GDK_NONE;
}

void reset(shell::DragState& drag) {
  // Removes a still-scheduled leave so it cannot fire against the new state.
  if (drag.pending_leave) g_source_remove(drag.pending_leave);
  drag = shell::DragState{};
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  auto& drag = shell.drag;
  // A context not yet tracked starts a new drag; its data request is what later produces enter.
  if (drag.context != context) {
    if (!outside_file_drag(widget, context)) return FALSE;
    reset(drag);
    drag.context = context;
    gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
  }
  if (drag.pending_leave) {
    g_source_remove(drag.pending_leave);
    drag.pending_leave = 0;
  }
  drag.x = x;
  drag.y = y;
  // Until the paths have arrived and enter was sent, positions are only stored, so over never
  // precedes enter.
  if (drag.entered) send(shell, over_payload(x, y));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  // Cleared before reset so that reset does not remove this source, which ends itself by returning
  // G_SOURCE_REMOVE.
  shell.drag.pending_leave = 0;
  const bool entered = shell.drag.entered;
  reset(shell.drag);
  if (entered) send(shell, leave_payload());
  return G_SOURCE_REMOVE;
}

// GTK sends "leave" right before "drop" too: the leave waits a moment so a drop can cancel it.
void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  if (shell.drag.context != context || shell.drag.pending_leave) return;
  // 50 ms gives the drop that follows a pre-drop leave time to cancel it.
  shell.drag.pending_leave = g_timeout_add(50, send_leave, &shell);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  auto& drag = shell.drag;
  if (drag.context != context) return FALSE;
  if (drag.pending_leave) {
    g_source_remove(drag.pending_leave);
    drag.pending_leave = 0;
  }
  drag.x = x;
  drag.y = y;
  drag.dropping = true;
  // The data is requested again; on_data sees dropping set and sends drop instead of enter.
  gtk_drag_get_data(widget, context, uri_list_target(widget, context), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  auto& drag = shell.drag;
  if (drag.context != context) return;
  // Stopping the emission keeps WebKit from handling the data of drags this code has claimed.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const auto* bytes = gtk_selection_data_get_data(selection);
  const auto length = gtk_selection_data_get_length(selection);
  const auto paths = bytes && length > 0
                         ? paths_from_uri_list({reinterpret_cast<const char*>(bytes),
                                                static_cast<std::size_t>(length)})
                         : std::vector<std::string>{};
  if (drag.dropping) {
    const bool entered = drag.entered;
    const double x = drag.x, y = drag.y;
    // The state is reset before sending; a drop that arrives before the drag's first data still
    // sends enter first.
    reset(drag);
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (!entered) send(shell, enter_payload(paths, x, y));
    send(shell, drop_payload(paths, x, y));
    return;
  }
  // Later data for the same drag changes nothing once enter was sent.
  if (drag.entered) return;
  drag.entered = true;
  drag.paths = paths;
  send(shell, enter_payload(paths, drag.x, drag.y));
}

}  // namespace

void attach(shell::Shell& shell, WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &shell);
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    auto end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(line.c_str(), nullptr, nullptr),
                                                  &g_free);
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

std::string enter_payload(const std::vector<std::string>& paths, double x, double y) {
  // ordered_json keeps the keys in the order written: type, paths, position.
  return core::json_compact(ordered_json{{"type", "enter"}, {"paths", paths}, {"position", position(x, y)}});
}

std::string over_payload(double x, double y) {
  return core::json_compact(ordered_json{{"type", "over"}, {"position", position(x, y)}});
}

std::string leave_payload() { return core::json_compact(ordered_json{{"type", "leave"}}); }

std::string drop_payload(const std::vector<std::string>& paths, double x, double y) {
  return core::json_compact(ordered_json{{"type", "drop"}, {"paths", paths}, {"position", position(x, y)}});
}

}  // namespace drag_drop
