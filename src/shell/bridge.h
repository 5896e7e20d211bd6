#pragma once
// The page's way in and the native side's way out: invocations arrive through WebKit's script
// message handler "solvane" and are answered exactly once, by a script run in the page as events
// are delivered; events go to the page's listeners. The native side keeps nothing of WebKit's
// script engine beyond the message handler: see bridge_transport.js.

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace bridge {

// The bridge script of bridge.js and its transport in the window, bridge_transport.js, as
// compiled in.
std::string_view page_script();
std::string_view transport_script();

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
