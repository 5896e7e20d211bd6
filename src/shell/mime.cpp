/*
 * Maps a file path to a media type by its last extension, which is looked up in a sorted table by
 * binary search. Unknown extensions fall back to the octet-stream type.
 */
#include "shell/mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace mime {
namespace {

std::string_view extension(std::string_view path) {
  // With no "/", npos plus one wraps to 0 and the whole path is the name. A name ending in "/" or
  // without a "." has no extension, and ".bashrc" gives "bashrc".
  const auto name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string_view type_of(std::string_view path) {
  // lower_bound needs this table sorted by extension, with the count kept at 22, so a new entry
  // must go in order.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"mp4", "video/mp4"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  std::string lowered(extension(path));
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = std::ranges::lower_bound(types, std::string_view(lowered), {},
                                           &std::pair<std::string_view, std::string_view>::first);
  // "Logo.PNG" lowers to "png" and is found exactly. "pn" also lands on "png" but fails the
  // equality test.
  return it != types.end() && it->first == lowered ? it->second : "application/octet-stream";
}

}  // namespace mime
