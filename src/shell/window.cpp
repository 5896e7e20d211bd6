/*
 * Builds the application's one window: open registers the asset scheme, installs the bridge on a
 * new content manager, puts the web view in a top-level GTK window shaped by apply_geometry,
 * records both in shell.window and loads the page. Every signal handler gets the shell's address
 * as its data, so the shell must outlive the window. The handlers keep navigation on the
 * application's page, refuse new views, call shell.on_page_loaded after each finished load, and on
 * destroy clear the window slot and end the main loop.
 */
#include "shell/window.h"

#include <fmt/format.h>

#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/drag_drop.h"

namespace window {
namespace {

bool stays_in_window(std::string_view uri) {
  return bridge::is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

// The window shows the application's page only. A link the user follows to another address
// opens outside through the opener; any other way off the page is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // FALSE leaves decisions about received responses to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& shell = *static_cast<shell::Shell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only ordinary navigations stay; a new-window request is refused below even for an application
  // page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_in_window(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A user gesture is required, so script-driven redirects or pop-ups never reach the opener.
  const bool followed_link =
      webkit_navigation_action_is_user_gesture(action) &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
       webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  // Application pages are never handed to the opener, so a new-window link to one is simply
  // dropped.
  if (followed_link && !bridge::is_app_page(uri) && shell.open_link) shell.open_link(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning null creates no second view; new-window requests are already handled in decide-policy.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  // Runs on every finished load, reloads included, which is how the test hook reruns its script.
  if (event == WEBKIT_LOAD_FINISHED && shell.on_page_loaded) shell.on_page_loaded();
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  // Cleared so later callbacks holding the window slot, such as the test hook's, see no view and
  // stop.
  shell.window->open = false;
  shell.window->window = nullptr;
  shell.window->view = nullptr;
  // Quits only inside a running main loop, since destroy can also fire before gtk_main starts.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void apply_geometry(GtkWindow* window, const app_config::WindowConfig& config) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // Zeroed because only the minimum size is flagged as valid.
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
}

}  // namespace

Result<void> open(shell::Shell& shell, const app_config::WindowConfig& config) {
  WebKitWebContext* context = webkit_web_context_get_default();
  asset_scheme::register_once(context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge::install(shell, content);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view keeps its own reference to the content manager, so ours is released.
  g_object_unref(content);
  // On failure shell.window is left untouched.
  if (!view) return fail("the web view could not be created");

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  apply_geometry(window, config);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Set before the signals and the load so every handler finds the window and view.
  shell.window->label = config.label;
  shell.window->window = window;
  shell.window->view = view;
  shell.window->open = true;

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &shell);
  if (config.accepts_dropped_files) drag_drop::attach(shell, view);

  // For example, a page of index.html loads as the origin followed by /index.html.
  webkit_web_view_load_uri(view, fmt::format("{}/{}", shell::app_origin, config.page).c_str());
  // A hidden window is still marked open.
  if (config.visible) gtk_widget_show_all(widget);
  return {};
}

}  // namespace window
