/*
 * Assembles the shell's fixed application record and checks the parts written as text.
 * build_app_config fills the fields from literals, runs the version text through parse_semver and
 * the development address through check_dev_url, and returns the first failure instead of a
 * record. The grants and the one window come from their own builders. find_window searches a
 * finished record.
 */
#include "shell/app_config.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "core/app_identity.h"

namespace app_config {
namespace {

// Reads one version field. from_chars must consume every digit, so "1a" fails as not a number, and
// an empty field or a value beyond 64 bits fails too. A leading zero is refused only with two
// digits or more: "0" gives 0, "07" fails.
Result<std::uint64_t> parse_version_number(std::string_view digits, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return fail(fmt::format("invalid version `{}`: `{}` is not a number", text, digits));
  if (digits.size() > 1 && digits.front() == '0')
    return fail(fmt::format("invalid version `{}`: leading zero in `{}`", text, digits));
  return value;
}

// True when the text is one or more dot-separated parts, each non-empty and made only of letters,
// digits (as std::isalnum takes them) or hyphens: "beta.1" passes, while "", "beta." and "beta..1"
// fail.
bool valid_identifiers(std::string_view dotted) {
  if (dotted.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = dotted.find('.', start);
    const auto part = dotted.substr(start, dot == std::string_view::npos ? dotted.npos : dot - start);
    if (part.empty()) return false;
    for (const char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The shell's standard default set for the page: read-only queries, the maximize toggle, events,
// path operations.
std::vector<std::string> core_default_commands() {
  return {
      "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version",
      "plugin:app|bundle_type",
      "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
      "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
      "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
      "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
      "plugin:window|is_visible", "plugin:window|title", "plugin:window|theme",
      "plugin:window|current_monitor", "plugin:window|primary_monitor",
      "plugin:window|available_monitors", "plugin:window|toggle_maximize",
      "plugin:webview|get_all_webviews", "plugin:webview|webview_size",
      "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
      "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
      "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
      "plugin:path|is_absolute",
  };
}

// The grant covers every window label and the local page only. It holds the standard default set,
// then the dialog, file-system, opener and store commands listed here, each formatted as
// "plugin:<plugin>|<command>".
Grants application_grants() {
  Grants grants;
  grants.windows = {"*"};
  grants.local_page_only = true;
  grants.commands = core_default_commands();
  for (const char* command : {"message", "open", "save"})
    grants.commands.push_back(fmt::format("plugin:dialog|{}", command));
  for (const char* command :
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"})
    grants.commands.push_back(fmt::format("plugin:fs|{}", command));
  for (const char* command : {"open_url", "reveal_item_in_dir"})
    grants.commands.push_back(fmt::format("plugin:opener|{}", command));
  for (const char* command : {"load", "get_store", "get", "set", "has", "delete", "clear", "reset",
                              "keys", "values", "entries", "length", "reload", "save"})
    grants.commands.push_back(fmt::format("plugin:store|{}", command));
  // These are glob patterns for the file-system scope, and fs_deny is left empty; the opener
  // patterns cover mail, phone and web links.
  grants.fs_allow = {"$HOME/**", "/Volumes/**", "/Applications/**"};
  grants.opener_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grants;
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.title = "Solvane Tools";
  window.page = "index.html";
  window.width = 450;
  window.height = 800;
  window.min_width = 360;
  window.min_height = 640;
  window.scroll_bar_style = "fluentOverlay";
  return window;
}

Result<void> check_dev_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      url.size() == scheme_end + 3)
    return fail(fmt::format("invalid development server address `{}`", url));
  return {};
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
  std::string_view rest = text;
  Semver version;
  // Build metadata is split off first, at the first '+', so a hyphen inside it is not read as a
  // pre-release. For "1.2.3-beta.1+abc", build is "abc", pre-release "beta.1", and the numbers
  // come from "1.2.3".
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build))
      return fail(fmt::format("invalid version `{}`: bad build metadata", text));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release))
      return fail(fmt::format("invalid version `{}`: bad pre-release", text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos))
      return fail(fmt::format("invalid version `{}`: expected major.minor.patch", text));
    auto number = parse_version_number(rest.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *numbers[i] = *number;
    rest = last ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

Result<AppConfig> build_app_config() {
  AppConfig config;
  config.product_name = "Solvane Tools";
  config.version_text = "1.0.0";
  // Parsing the literal here makes a malformed version fail start-up with its message instead of
  // leaving zeros, while version_text keeps the text as written.
  auto version = parse_semver(config.version_text);
  if (!version) return std::unexpected(version.error());
  config.version = *version;
  config.identifier = std::string(core::application_identifier);
  config.package_name = "solvane-tools";
  config.author = "Solvane";
  config.description = "Solvane video tools";
  config.page_dist = "../dist";
  config.dev_url = "http://localhost:1420";
  if (auto checked = check_dev_url(config.dev_url); !checked) return std::unexpected(checked.error());
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  config.content_security_policy = std::nullopt;
  config.windows = {main_window()};
  config.grants = application_grants();
  return config;
}

// Returns the first window with the label, or null. The pointer points into config.windows, so it
// stays valid only while that record lives unchanged.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const auto& window : config.windows)
    if (window.label == label) return &window;
  return nullptr;
}

}  // namespace app_config
