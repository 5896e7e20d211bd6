#pragma once
// Files dragged from other applications over the window become the page's "drag-drop" events
// ("enter" with the paths, "over", "leave", "drop" with the paths) instead of reaching the
// page's DOM. Drags that start inside the page stay the web view's own.

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace drag_drop {

void attach(shell::Shell& shell, WebKitWebView* view);

// The local paths of a text/uri-list: one URI a line, comments ("#") and non-file URIs skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The payloads of the four events.
std::string enter_payload(const std::vector<std::string>& paths, double x, double y);
std::string over_payload(double x, double y);
std::string leave_payload();
std::string drop_payload(const std::vector<std::string>& paths, double x, double y);

}  // namespace drag_drop
