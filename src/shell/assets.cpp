/*
 * Looks up and unpacks the page files compiled into the executable. Lookups binary-search the
 * generated table by path and fall back through HTML-file and index-page candidates. load then
 * decompresses the entry's Brotli stream from the shared blob into a buffer of the recorded size.
 */
#include "shell/assets.h"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "shell/mime.h"

namespace assets {
namespace {

const Entry* exact(std::string_view path) {
  const auto entries = table();
  // A binary search by path, correct only because the table is sorted by path.
  const auto it = std::ranges::lower_bound(entries, path, {}, &Entry::path);
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const Entry* find(std::string_view path) {
  if (const auto* entry = exact(path)) return entry;
  const std::string text(path);
  if (const auto* entry = exact(text + ".html")) return entry;
  // E.g. "/docs/" tries "/docs/.html" and then "/docs/index.html"; "/" reaches "/index.html" at
  // this step.
  const auto folder = text.ends_with('/') ? text.substr(0, text.size() - 1) : text;
  if (const auto* entry = exact(folder + "/index.html")) return entry;
  return exact("/index.html");
}

std::string request_path(std::string_view url_path) {
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(url_path.size() + 1);
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] == '%' && i + 2 < url_path.size()) {
      const int high = hex_value(url_path[i + 1]);
      const int low = hex_value(url_path[i + 2]);
      if (high >= 0 && low >= 0) {
        // E.g. "%20" becomes a space; an escape without two hex digits after it, like "%zz", stays
        // as written.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += url_path[i];
  }
  if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');
  return decoded;
}

Result<Asset> load(std::string_view path) {
  const auto* entry = find(path);
  if (!entry) return fail(fmt::format("asset not found: {}", path));
  const auto stored = blob().subspan(entry->offset, entry->stored_size);
  Asset asset{.path = std::string(entry->path), .mime_type = std::string(mime::type_of(entry->path))};
  // decoded_size goes in as the buffer's capacity and comes back as the bytes written, so a short
  // or overlong stream fails the check below.
  asset.bytes.resize(entry->size);
  std::size_t decoded_size = entry->size;
  const auto status = BrotliDecoderDecompress(
      stored.size(), stored.data(), &decoded_size,
      reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry->size)
    return fail(fmt::format("asset {} is damaged", entry->path));
  return asset;
}

}  // namespace assets
