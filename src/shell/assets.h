#pragma once
// The page's files, compiled into the executable: each entry a request path and the file's bytes
// as a Brotli stream. The table is generated from the page's build output when the application
// is built (asset_pack_main.cpp).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace assets {

struct Entry {
  std::string_view path;    // "/index.html"
  std::size_t offset;       // into the blob
  std::size_t stored_size;  // Brotli stream
  std::size_t size;         // the file's own size
};

// The generated table, sorted by path, and the blob its entries point into.
std::span<const Entry> table();
std::span<const unsigned char> blob();

struct Asset {
  std::string path;  // the entry that answered, after the fallbacks
  std::string mime_type;
  std::string bytes;
};

// The entry for a request path: the path itself, then "{path}.html", "{path}/index.html",
// and last "/index.html". None only when the table lacks even that.
const Entry* find(std::string_view path);

// The request path of a URL path: query and fragment dropped, percent escapes decoded,
// "" made "/".
std::string request_path(std::string_view url_path);

// find() and the decompressed bytes.
[[nodiscard]] Result<Asset> load(std::string_view path);

}  // namespace assets
