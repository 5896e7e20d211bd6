#pragma once
// The shell's plugins and the routing of "plugin:<plugin>|<command>" names to them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/shell.h"

namespace plugins {

// Checks the grants, then hands the request to its plugin. Answers the refusal itself.
void route(shell::Shell& shell, std::string_view name, nlohmann::json args, Responder responder);

// Answers with the value as JSON, or rejects with the error text.
void answer(Responder& responder, const Result<nlohmann::json>& result);
void answer(Responder& responder, const Result<void>& result);

// Argument readers; the error names the key and the command.
[[nodiscard]] Result<std::string> text(const shell::PluginRequest& request, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> optional_text(const shell::PluginRequest& request,
                                                               std::string_view key);
[[nodiscard]] Result<bool> flag(const shell::PluginRequest& request, std::string_view key);
[[nodiscard]] Result<std::vector<std::string>> texts(const shell::PluginRequest& request,
                                                     std::string_view key);

// The registered plugins, in the order start-up registers them.
shell::Plugin opener(shell::UriLauncher launcher);
shell::Plugin fs();
shell::Plugin dialog();
shell::Plugin store();

// The shell's own commands that every page has: app, window, webview, path, event.
std::vector<shell::Plugin> core();

// The default application for http(s), mailto and tel addresses.
Result<void> launch_default(const std::string& uri);

}  // namespace plugins
