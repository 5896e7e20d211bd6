#pragma once
// The desktop shell: one GTK window with a WebKit web view showing the page from the embedded
// assets, the bridge between page and native side, and the plugins the page may call.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/result.h"
#include "shell/app_config.h"
#include "shell/settings_store.h"

namespace shell {

struct Shell;

// What the page's invocations of the application's own commands go to; false for a name it does
// not know (the shell then rejects the call with "Command {} not found").
using CommandHandler = std::function<bool(Invocation)>;

// One shell command the page sent: "read_text_file" of the plugin "fs", its arguments and the
// responder that answers it once.
struct PluginRequest {
  std::string command;
  nlohmann::json args;
  Responder responder;
};

struct Plugin {
  std::string name;
  // False for a command the plugin does not have.
  std::function<bool(Shell&, PluginRequest&)> handle;
  // Runs once the shell exists, before its window opens.
  std::function<void(Shell&)> setup;
};

// Opens an address in the system's default application.
using UriLauncher = std::function<Result<void>(const std::string& uri)>;

struct Builder {
  std::vector<Plugin> plugins;  // in registration order
  CommandHandler handler;
  // Runs once when the X display goes away (its server ended, as at the end of a session), before
  // GDK ends the process with status 1, on the thread whose X call found the display gone (not
  // always the main thread): the main loop cannot run any more, so this is the last chance to stop
  // running work.
  void (*on_display_lost)() = nullptr;
};

// The window and its web view, shared with every application handle; touched only on the main
// thread, and emptied when the window goes away.
struct WindowSlot {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> open = false;  // readable from any thread
};

struct DragState {
  GdkDragContext* context = nullptr;  // the drag from outside now over the window
  bool entered = false;               // "enter" sent
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0, y = 0;
  guint pending_leave = 0;
};

struct Shell {
  app_config::AppConfig config;
  CommandHandler handler;
  std::vector<Plugin> plugins;
  std::shared_ptr<WindowSlot> window;
  AppHandle app;
  std::string bridge_token;  // proves that a message comes from the bridge script
  std::filesystem::path data_dir;
  std::map<std::string, settings_store::Store> stores;
  // Set by the opener plugin: opens links that must not navigate the window.
  std::function<void(const std::string& url)> open_link;
  DragState drag;
  std::function<void()> on_page_loaded;

  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();  // closes the window when it is still open
};

// The address the page is served from: "solvane://localhost".
inline constexpr std::string_view app_origin = "solvane://localhost";

// Creates the shell and opens its window; the caller runs the GTK main loop.
[[nodiscard]] Result<std::unique_ptr<Shell>> open(Builder builder, app_config::AppConfig config);

// GTK set up on the calling thread, which becomes the main thread.
[[nodiscard]] Result<void> init_gtk();

// open() and the GTK main loop until the window closes or SIGTERM, SIGINT or SIGHUP arrives.
[[nodiscard]] Result<void> run_app(Builder builder, app_config::AppConfig config);

}  // namespace shell
