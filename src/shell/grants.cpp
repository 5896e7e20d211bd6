/*
 * Checks the page's shell calls and opener addresses against the configured grants. A plugin
 * command name is split into its plugin and command, matched exactly against the granted full
 * names, and turned into refusal text when it is absent. URLs are matched against literal patterns
 * or trailing-star prefix patterns.
 */
#include "shell/grants.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace grants {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Both sides are lowered through unsigned char, because std::tolower on a negative char is
// undefined.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with(plugin_prefix)) return std::nullopt;
  const auto rest = name.substr(plugin_prefix.size());
  const auto bar = rest.find('|');
  // The split is at the first bar and both halves must be non-empty: "plugin:|x" and "plugin:fs|"
  // give none, while "plugin:a|b|c" gives {"a", "b|c"}.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool is_granted(const app_config::Grants& grants, std::string_view full_name) {
  return std::ranges::find(grants.commands, full_name) != grants.commands.end();
}

std::string refusal(const PluginCommand& command) {
  return fmt::format("{}.{} not allowed", command.plugin, command.command);
}

// Patterns are a literal prefix followed by "*"; the scheme part compares without letter case,
// as URL schemes do.
bool url_allowed(const app_config::Grants& grants, std::string_view url) {
  return std::ranges::any_of(grants.opener_urls, [&](std::string_view pattern) {
    if (!pattern.ends_with('*')) return url == pattern;
    const auto prefix = pattern.substr(0, pattern.size() - 1);
    return url.size() > prefix.size() && starts_with_ignoring_case(url, prefix);
  });
}

}  // namespace grants
