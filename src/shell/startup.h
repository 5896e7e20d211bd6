#pragma once
// Start-up: the shell assembled from its plugins, the command handler and the application
// configuration, then the GTK main loop.

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/app_config.h"

namespace startup {

using ConfigBuilder = std::function<Result<app_config::AppConfig>()>;

struct Options {
  ConfigBuilder build_config = app_config::build_app_config;
  std::optional<std::filesystem::path> test_script;
};

// The normal options; tests change them through two environment variables:
// SOLVANE_TEST_CONFIG_FAILURE (its text becomes a failure of the configuration builder) and
// SOLVANE_TEST_SCRIPT (test_hook.h).
Options options_from_environment();

// Returns when the window has closed (or SIGTERM, SIGINT or SIGHUP asked the application to end),
// after stopping the programs that exports still run and removing their temporary files;
// exits with status 101 when the application cannot start.
void run(const Options& options);

}  // namespace startup

// The process's only work: startup::run with the options of the environment.
void run();
