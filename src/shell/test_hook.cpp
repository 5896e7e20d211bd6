#include "shell/test_hook.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace test_hook {
namespace {

struct ScriptRun {
  std::string body;
  unsigned loads = 0;  // loads of the page so far; each runs the script
};

// One run of the script, on the page of one load. Holds the window, not the shell, which may be
// gone by the time WebKit gives up a run.
struct Call {
  std::shared_ptr<shell::WindowSlot> window;
  std::shared_ptr<ScriptRun> run;
  unsigned load;
};

void finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Its page went away: a later run answers, or the window closed and the application ends.
  if (call->load != call->run->loads || !call->window->view) {
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    return;
  }
  if (!value) {
    std::fprintf(stderr, "test script failed: %s\n", error ? error->message : "unknown error");
    std::exit(1);
  }
  std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(value, 0), &g_free);
  std::printf("%s\n", json ? json.get() : "null");
  std::fflush(stdout);
  g_object_unref(value);
  if (call->window->window) gtk_widget_destroy(GTK_WIDGET(call->window->window));
}

}  // namespace

shell::Plugin plugin(std::filesystem::path script) {
  auto setup = [script](shell::Shell& shell) {
    std::ifstream input(script, std::ios::binary);
    auto run = std::make_shared<ScriptRun>(
        ScriptRun{std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>())});
    if (!input) {
      std::fprintf(stderr, "test script %s cannot be read\n", script.c_str());
      std::exit(1);
    }
    shell.on_page_loaded = [window = shell.window, run] {
      if (!window->view) return;
      webkit_web_view_call_async_javascript_function(window->view, run->body.c_str(), -1, nullptr, nullptr,
                                                     "solvane-test-script", nullptr, finished,
                                                     new Call{window, run, ++run->loads});
    };
  };
  return {"test", [](shell::Shell&, shell::PluginRequest&) { return false; }, std::move(setup)};
}

}  // namespace test_hook
