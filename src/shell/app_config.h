#pragma once
// The application as the shell sees it: identity, the one window, the security settings and the
// grants. Fixed when the application is built; start-up builds the record once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace app_config {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // "beta.1" in 1.0.0-beta.1
  std::string build;        // "abc" in 1.0.0+abc
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // served from the embedded assets
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum size
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;  // the standard title bar
  bool visible = true;
  bool focus = true;
  bool shadow = true;
  bool accepts_dropped_files = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool center = false;
  std::string scroll_bar_style;  // honoured by the Windows web view only
};

// Which shell commands the page may call, as "plugin:<plugin>|<command>" names, and the scopes of
// the file-system and opener plugins.
struct Grants {
  std::vector<std::string> windows;  // window label patterns the grant applies to
  bool local_page_only = true;
  std::vector<std::string> commands;
  std::vector<std::string> fs_allow;      // "$HOME/**", ...
  std::vector<std::string> fs_deny;
  std::vector<std::string> opener_urls;   // "https://*", ...
};

struct AppConfig {
  std::string product_name;
  Semver version;
  std::string version_text;
  std::string identifier;
  std::string package_name, author, description;
  std::string page_dist;  // the page's build output, relative to the configuration
  std::string dev_url;
  std::vector<std::string> icons;
  std::optional<std::string> content_security_policy;
  std::vector<WindowConfig> windows;
  Grants grants;
};

[[nodiscard]] Result<Semver> parse_semver(std::string_view text);

// Solvane Tools' own record.
[[nodiscard]] Result<AppConfig> build_app_config();

// The window with this label, when the record defines one.
const WindowConfig* find_window(const AppConfig& config, std::string_view label);

}  // namespace app_config
