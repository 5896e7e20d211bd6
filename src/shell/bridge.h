#pragma once
// The page's way in and the native side's way out: invocations arrive through WebKit's script
// message handler "solvane" and are answered exactly once; events go to the page's listeners.

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace bridge {

// The bridge script of bridge.js, as compiled in.
std::string_view page_script();

// Installs the script and the message handler into the web view's content manager.
void install(shell::Shell& shell, WebKitUserContentManager* content);

// Delivers an event to the page's listeners; main thread only. Dropped when the window is gone
// or the name is not a valid event name (letters, digits, "-", "/", ":" and "_").
void deliver(const shell::WindowSlot& window, std::string_view event, std::string_view payload_json);

// The page address is the application's own: "solvane://localhost/…".
bool is_app_page(std::string_view uri);

// True for valid event names.
bool valid_event_name(std::string_view name);

}  // namespace bridge
