#pragma once
// The application's own origin: "solvane://localhost/…" answered from the embedded assets.

#include <webkit2/webkit2.h>

namespace asset_scheme {

inline constexpr const char* scheme = "solvane";

// Registers the scheme with the web context, once per process: secure, CORS-enabled, and
// answered from the asset table.
void register_once(WebKitWebContext* context);

}  // namespace asset_scheme
