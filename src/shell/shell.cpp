#include "shell/shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <atomic>
#include <utility>

#include "core/standard_folders.h"
#include "shell/app_handle.h"
#include "shell/main_thread.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace shell {

Shell::~Shell() {
  if (drag.pending_leave) g_source_remove(drag.pending_leave);
  if (window && window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

Result<void> init_gtk() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  main_thread::adopt_current_thread();
  return {};
}

Result<std::unique_ptr<Shell>> open(Builder builder, app_config::AppConfig config) {
  if (config.windows.empty()) return fail("the configuration defines no window");
  auto shell = std::make_unique<Shell>();
  shell->config = std::move(config);
  shell->handler = std::move(builder.handler);
  shell->plugins = std::move(builder.plugins);
  for (auto& plugin : plugins::core()) shell->plugins.push_back(std::move(plugin));
  shell->window = std::make_shared<WindowSlot>();
  shell->app = make_app_handle(shell->window);
  shell->data_dir = core::application_data_folder();
  for (auto& plugin : shell->plugins)
    if (plugin.setup) plugin.setup(*shell);
  if (auto opened = window::open(*shell, shell->config.windows.front()); !opened)
    return std::unexpected(opened.error());
  return shell;
}

namespace {

gboolean quit_main_loop(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// GDK's handler of a lost X display reports the loss and ends the process with _exit(1), so no
// exit handler runs: the application's own work runs first. Xlib calls the handler on the thread
// whose X call failed, which need not be the main thread, and two threads may fail at once: the
// work is taken atomically, so it runs once. Atomic pointers, no destructors: the handler may run
// while the process ends.
std::atomic<void (*)()> display_lost_work = nullptr;
std::atomic<XIOErrorHandler> gdk_display_lost = nullptr;

int display_lost(Display* display) {
  if (auto work = display_lost_work.exchange(nullptr)) work();
  const XIOErrorHandler gdk = gdk_display_lost.load();
  return gdk ? gdk(display) : 0;
}

void on_display_lost(void (*work)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (!work || !display || !GDK_IS_X11_DISPLAY(display)) return;
  display_lost_work = work;
  XIOErrorHandler previous = XSetIOErrorHandler(display_lost);
  if (previous != display_lost) gdk_display_lost = previous;
}

}  // namespace

Result<void> run_app(Builder builder, app_config::AppConfig config) {
  if (auto ready = init_gtk(); !ready) return ready;
  on_display_lost(builder.on_display_lost);
  auto shell = open(std::move(builder), std::move(config));
  if (!shell) return std::unexpected(shell.error());
  // A request to end (logout, Ctrl+C, kill) closes the application as the window's close does.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, quit_main_loop, nullptr);
  gtk_main();
  return {};
}

}  // namespace shell
