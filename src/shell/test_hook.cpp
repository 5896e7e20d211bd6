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
  bool started = false;
};

void finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "test script failed: %s\n", error ? error->message : "unknown error");
    std::exit(1);
  }
  std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(value, 0), &g_free);
  std::printf("%s\n", json ? json.get() : "null");
  std::fflush(stdout);
  g_object_unref(value);
  if (shell.window && shell.window->window) gtk_widget_destroy(GTK_WIDGET(shell.window->window));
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
    shell.on_page_loaded = [&shell, run] {
      if (run->started || !shell.window->view) return;
      run->started = true;
      webkit_web_view_call_async_javascript_function(shell.window->view, run->body.c_str(), -1, nullptr,
                                                     nullptr, "solvane-test-script", nullptr, finished,
                                                     &shell);
    };
  };
  return {"test", [](shell::Shell&, shell::PluginRequest&) { return false; }, std::move(setup)};
}

}  // namespace test_hook
