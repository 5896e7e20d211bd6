#pragma once
#include "core/result.h"
#include "shell/shell.h"

namespace window {

// Creates the window of `config` with its web view, the bridge and the page loaded from the
// application's origin, and shows it.
[[nodiscard]] Result<void> open(shell::Shell& shell, const app_config::WindowConfig& config);

}  // namespace window
