#pragma once
#include <memory>

#include "commands/app_handle.h"
#include "shell/shell.h"

namespace shell {

// The handle the commands get: the resource folder, the window by its label (keep-above carried
// out on the main thread) and events delivered to the page from any thread.
AppHandle make_app_handle(std::shared_ptr<WindowSlot> window);

// "resources" beside the folder that holds the executable, when it exists: the folder where the
// packaged tools and the setup script are looked up too.
std::optional<std::filesystem::path> resource_dir();

}  // namespace shell
