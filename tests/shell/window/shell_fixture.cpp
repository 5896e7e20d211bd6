/*
 * Implements the window fixture: main-loop pumps, a program runner, and ShellWindow's one-time
 * process setup, shell opening, page scripting and window-manager queries. SetUpTestSuite must
 * come before open(), since it points HOME and XDG_DATA_HOME at the shared temporary home and
 * starts GTK. open() then waits for both the page load and the window manager's state, page()
 * pumps until its script finishes, and TearDown drops the shell and pumps briefly.
 */
#include "shell_fixture.h"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "shell/plugins.h"
#include "support/temp_dir.h"

namespace shell_testing {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The predicate is checked before the deadline, so one that is already true returns true without
  // a turn of the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking turn; the 1 ms sleep happens only when nothing was dispatched, so an idle
    // loop cannot block past the deadline.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  // At least one turn of the loop, however late this thread got to run.
  bool turned = false;
  // exchange gives false on the first call, forcing one turn. The limit of time + 1 s keeps the
  // pump's own deadline from ending it early: pump_for(50ms) pumps until 50 ms have gone, with
  // 1.05 s as the outer bound.
  pump_until([&] { return std::exchange(turned, true) && std::chrono::steady_clock::now() > until; }, time + 1s);
}

std::string run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // g_spawn_sync takes non-const strings; argv outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  GError* error = nullptr;
  // The program is looked up on PATH and only its stdout is captured; its exit status is not
  // checked, and a spawn failure fails the test but still returns empty text.
  g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
               nullptr, &error);
  if (error) {
    ADD_FAILURE() << argv.front() << ": " << error->message;
    g_error_free(error);
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

std::filesystem::path ShellWindow::home() {
  // One temporary home for the whole process, created on the first call.
  static testing_support::TempDir folder;
  return folder.path();
}

void ShellWindow::SetUpTestSuite() {
  // gtest calls SetUpTestSuite for each suite deriving from ShellWindow in the binary; the static
  // flag makes the environment and GTK setup happen once.
  static bool ready = false;
  if (ready) return;
  ready = true;
  // The data folder exists before XDG_DATA_HOME points at it.
  std::filesystem::create_directories(home() / "data");
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
  auto gtk = shell::init_gtk();
  ASSERT_TRUE(gtk) << gtk.error();
}

void ShellWindow::TearDown() {
  // The shell goes first, then the loop runs so that the window's teardown is handled before the
  // next test opens a shell.
  shell_.reset();
  pump_for(50ms);
}

void ShellWindow::open(shell::CommandHandler handler) {
  shell::Builder builder;
  // Records each URI instead of launching it and reports success, so tests read launched_.
  builder.plugins.push_back(plugins::opener([this](const std::string& uri) -> Result<void> {
    launched_.push_back(uri);
    return {};
  }));
  builder.plugins.push_back(plugins::fs());
  builder.plugins.push_back(plugins::dialog());
  builder.plugins.push_back(plugins::store());
  builder.handler = std::move(handler);
  auto config = app_config::build_app_config();
  ASSERT_TRUE(config);
  auto opened = shell::open(std::move(builder), std::move(*config));
  ASSERT_TRUE(opened) << opened.error();
  shell_ = std::move(*opened);
  bool loaded = false;
  // The callback captures a local by reference; it is cleared after the wait so it cannot write to
  // that local after open() returns.
  shell_->on_page_loaded = [&loaded] { loaded = true; };
  ASSERT_TRUE(pump_until([&] { return loaded; })) << "the page did not load in " << kPatience.count() << " s";
  shell_->on_page_loaded = nullptr;
  // Waits until xprop reports _NET_WM_STATE on the window, which the window manager sets; each
  // poll runs xprop again.
  ASSERT_TRUE(pump_until([&] { return wm_state().find("_NET_WM_STATE") != std::string::npos; }))
      << "the window manager did not map the window in " << kPatience.count() << " s";
}

namespace {

struct ScriptResult {
  bool done = false;
  nlohmann::json value;
  std::string error;
};

// Owns its own reference to the outcome: a script that outlives the test's wait still finishes
// into live memory.
void script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the heap shared_ptr that page() created and deletes it on return; if page()
  // gave up waiting, the outcome is still alive here.
  std::unique_ptr<std::shared_ptr<ScriptResult>> held(static_cast<std::shared_ptr<ScriptResult>*>(data));
  auto& outcome = **held;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    gchar* json = jsc_value_to_json(value, 0);
    // When no JSON text comes back, the value stays an empty (null) json.
    outcome.value = json ? nlohmann::json::parse(json) : nlohmann::json();
    g_free(json);
    g_object_unref(value);
  } else {
    outcome.error = error ? error->message : "unknown";
    if (error) g_error_free(error);
  }
  outcome.done = true;
}

}  // namespace

nlohmann::json ShellWindow::page(const std::string& body) {
  auto outcome = std::make_shared<ScriptResult>();
  // Length -1 marks a nul-terminated body; the script gets no arguments, and the new shared_ptr
  // passes to script_finished.
  webkit_web_view_call_async_javascript_function(shell_->window->view, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, script_finished,
                                                 new std::shared_ptr<ScriptResult>(outcome));
  EXPECT_TRUE(pump_until([&] { return outcome->done; }))
      << "the page script did not finish in " << kPatience.count() << " s";
  // On a timeout the outcome is unfinished, so the empty error passes and the null value is
  // returned after the failed expectation.
  EXPECT_EQ(outcome->error, "");
  return outcome->value;
}

std::string ShellWindow::x_window_id() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell_->window->window));
  char id[32];
  // The XID in hex, e.g. 27262979 becomes "0x1a00003".
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
  return id;
}

std::string ShellWindow::wm_state() const {
  return run_program({"xprop", "-id", x_window_id(), "_NET_WM_STATE"});
}

}  // namespace shell_testing
