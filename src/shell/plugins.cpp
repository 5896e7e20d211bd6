/*
 * Reads typed arguments out of a page request, turns results into responder answers, and routes a
 * plugin command name to the plugin that handles it. route splits the name, checks it against the
 * grants, then offers the request to the plugin with the matching name. The readers build their
 * error messages with invalid and describe, so a wrong argument names the key, the command and the
 * type received.
 */
#include "shell/plugins.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/grants.h"

namespace plugins {
namespace {

// Names a JSON value's type for error texts. Strings are dumped with their quotes, so abc reads as
// string "abc", and objects fall under default as map.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid(const shell::PluginRequest& request, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request.command, why);
}

// Null when the arguments are not an object or lack the key; each reader turns that into its own
// default or error.
const nlohmann::json* member(const shell::PluginRequest& request, std::string_view key) {
  if (!request.args.is_object()) return nullptr;
  const auto it = request.args.find(key);
  return it == request.args.end() ? nullptr : &*it;
}

std::string missing(const shell::PluginRequest& request, std::string_view key) {
  return invalid(request, key,
                 fmt::format("command {} missing required key {}", request.command, key));
}

}  // namespace

void answer(Responder& responder, const Result<nlohmann::json>& result) {
  if (result)
    responder.answer(true, core::json_compact(*result));
  else
    responder.answer(false, core::json_string(result.error()));
}

void answer(Responder& responder, const Result<void>& result) {
  if (result)
    responder.answer(true, "null");
  else
    responder.answer(false, core::json_string(result.error()));
}

Result<std::string> text(const shell::PluginRequest& request, std::string_view key) {
  const auto* value = member(request, key);
  if (!value) return fail(missing(request, key));
  if (!value->is_string())
    return fail(invalid(request, key, fmt::format("invalid type: {}, expected a string", describe(*value))));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const shell::PluginRequest& request,
                                                 std::string_view key) {
  const auto* value = member(request, key);
  // A missing key and an explicit null both give an empty optional rather than an error.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string())
    return fail(invalid(request, key, fmt::format("invalid type: {}, expected a string", describe(*value))));
  return value->get<std::string>();
}

Result<bool> flag(const shell::PluginRequest& request, std::string_view key) {
  const auto* value = member(request, key);
  // Missing or null reads as false.
  if (!value || value->is_null()) return false;
  if (!value->is_boolean())
    return fail(invalid(request, key, fmt::format("invalid type: {}, expected a boolean", describe(*value))));
  return value->get<bool>();
}

// One non-string item fails the whole list: paths ["a", 5] for reveal_item_in_dir gives "invalid
// args `paths` for command `reveal_item_in_dir`: invalid type: integer `5`, expected a string".
Result<std::vector<std::string>> texts(const shell::PluginRequest& request, std::string_view key) {
  const auto* value = member(request, key);
  if (!value) return fail(missing(request, key));
  if (!value->is_array())
    return fail(invalid(request, key, fmt::format("invalid type: {}, expected a sequence", describe(*value))));
  std::vector<std::string> list;
  for (const auto& item : *value) {
    if (!item.is_string())
      return fail(invalid(request, key, fmt::format("invalid type: {}, expected a string", describe(item))));
    list.push_back(item.get<std::string>());
  }
  return list;
}

void route(shell::Shell& shell, std::string_view name, nlohmann::json args, Responder responder) {
  const auto command = grants::split_plugin_command(name);
  if (!command) {
    responder.answer(false, core::json_string(fmt::format("Command {} not found", name)));
    return;
  }
  // Grants are checked before the plugin lookup, so a refused name gets the refusal even when no
  // plugin has it.
  if (!grants::is_granted(shell.config.grants, name)) {
    responder.answer(false, core::json_string(grants::refusal(*command)));
    return;
  }
  const auto plugin = std::ranges::find(shell.plugins, command->plugin, &shell::Plugin::name);
  shell::PluginRequest request{command->command, std::move(args), responder};
  // A missing plugin and a plugin that does not know the command give the same not-found answer,
  // naming the full command name.
  if (plugin == shell.plugins.end() || !plugin->handle(shell, request))
    responder.answer(false, core::json_string(fmt::format("Command {} not found", name)));
}

}  // namespace plugins
