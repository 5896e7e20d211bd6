/*
 * Answers with an embedded page file: 404 with the load error text, or 200 with the asset's type
 * and bytes.
 */
#include "page.h"

#include "http.h"
#include "shell/assets.h"

namespace ui_host {

void serve_page_file(int fd, std::string_view target) {
  const auto asset = assets::load(assets::request_path(target));
  if (!asset) {
    write_response(fd, 404, "text/plain", asset.error());
    return;
  }
  write_response(fd, 200, asset->mime_type, asset->bytes);
}

}  // namespace ui_host
