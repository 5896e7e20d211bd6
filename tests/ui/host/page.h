#pragma once
// The page's files, from the asset table the application embeds.

#include <string_view>

namespace ui_host {

// Answers a GET for `target` with the embedded file, as the shell would serve it.
void serve_page_file(int socket_fd, std::string_view target);

}  // namespace ui_host
