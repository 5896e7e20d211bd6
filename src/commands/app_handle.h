#pragma once
// What a command may touch of the application around it. The shell builds the real handle;
// the command-line driver and the tests build their own. Copies share the same application.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct MainWindow {
  // Carried out on the window's own thread; the error is the shell's description.
  std::function<Result<void>(bool enabled)> set_always_on_top;
};

struct AppHandle {
  // The application's resource folder, when the platform can tell where it is.
  std::optional<std::filesystem::path> resource_dir;
  // The web-view window with this label, when there is one.
  std::function<std::optional<MainWindow>(std::string_view label)> window_by_label;
  // Delivers a named event with its JSON payload to every page; callable from any thread.
  // A failed delivery is the shell's business: emitters never learn of it.
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
};
