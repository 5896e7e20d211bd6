#pragma once
// The page's permissions: which shell commands it may call and what the opener may open.
// The application's own commands never come here.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_config.h"

namespace grants {

struct PluginCommand {
  std::string plugin;   // "window"
  std::string command;  // "set_always_on_top"
};

// "plugin:window|set_always_on_top" -> {"window", "set_always_on_top"}; none for other names.
std::optional<PluginCommand> split_plugin_command(std::string_view name);

bool is_granted(const app_config::Grants& grants, std::string_view full_name);

// The refusal text of a command the grants do not list: "window.set_always_on_top not allowed".
std::string refusal(const PluginCommand& command);

// True when the address matches one of the opener's URL patterns ("https://*").
bool url_allowed(const app_config::Grants& grants, std::string_view url);

}  // namespace grants
