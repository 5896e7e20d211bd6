// The settings store plugin: named stores in the application's data folder, loaded on first use
// and kept in memory; the page saves after every write.

#include <algorithm>

#include <fmt/format.h>

#include "shell/plugins.h"

namespace plugins {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using settings_store::Store;

// Returns the cached store when there is one. Otherwise it loads the store from disk, where a
// missing file gives an empty store, and caches it, so later writes act on memory until a save.
Result<Store*> loaded_store(shell::Shell& shell, const std::string& name) {
  if (auto found = shell.stores.find(name); found != shell.stores.end()) return &found->second;
  auto file = settings_store::store_file(shell.data_dir, name);
  if (!file) return std::unexpected(file.error());
  auto store = settings_store::load(*file);
  if (!store) return std::unexpected(store.error());
  return &shell.stores.insert_or_assign(name, std::move(*store)).first->second;
}

// Replaces the cached store with the file's current contents, dropping unsaved changes, even when
// nothing was cached yet.
Result<json> reload(shell::Shell& shell, const std::string& name) {
  auto file = settings_store::store_file(shell.data_dir, name);
  if (!file) return std::unexpected(file.error());
  auto store = settings_store::load(*file);
  if (!store) return std::unexpected(store.error());
  shell.stores.insert_or_assign(name, std::move(*store));
  return nullptr;
}

// Stores a copy of the value under the key; the missing-value message keeps the wording of the
// argument readers.
Result<json> set_value(Store& store, const shell::PluginRequest& request, const std::string& key) {
  if (!request.args.contains("value"))
    return fail(fmt::format("invalid args `value` for command `set`: command set missing required key value"));
  store.values[key] = ordered_json(request.args["value"]);
  return nullptr;
}

Result<json> keyed(Store& store, const shell::PluginRequest& request) {
  auto key = text(request, "key");
  if (!key) return std::unexpected(key.error());
  auto& values = store.values;
  // Read before any change, so delete reports whether the key existed before it was erased.
  const bool present = values.contains(*key);
  // An absent key reads as null.
  if (request.command == "get") return present ? json(values[*key]) : json();
  if (request.command == "set") return set_value(store, request, *key);
  if (request.command == "has") return present;
  // Only delete reaches here, since carry_out sends nothing else to keyed; erasing an absent key
  // changes nothing and answers false.
  values.erase(*key);  // delete
  return present;
}

Result<json> whole(Store& store, const std::string& command) {
  auto& values = store.values;
  // clear and reset both leave an empty object in memory; the file changes only on save.
  if (command == "clear" || command == "reset") {
    values = ordered_json::object();
    return nullptr;
  }
  if (command == "length") return values.size();
  // keys, values and entries follow the insertion order of the ordered object: {"b":1,"a":2} gives
  // keys ["b","a"] and entries [["b",1],["a",2]].
  json list = json::array();
  for (const auto& [key, value] : values.items()) {
    if (command == "keys") list.push_back(key);
    if (command == "values") list.push_back(json(value));
    if (command == "entries") list.push_back(json::array({key, json(value)}));
  }
  return list;
}

Result<json> carry_out(shell::Shell& shell, const shell::PluginRequest& request) {
  auto name = text(request, "path");
  if (!name) return std::unexpected(name.error());
  const auto& command = request.command;
  // Answers only whether the store is in memory; it never loads one.
  if (command == "get_store") return shell.stores.contains(*name);
  if (command == "reload") return reload(shell, *name);
  auto store = loaded_store(shell, *name);
  if (!store) return std::unexpected(store.error());
  // load only makes sure the store is in memory.
  if (command == "load") return nullptr;
  if (command == "save") {
    if (auto saved = settings_store::save(**store); !saved) return std::unexpected(saved.error());
    return nullptr;
  }
  if (command == "get" || command == "set" || command == "has" || command == "delete")
    return keyed(**store, request);
  return whole(**store, command);
}

}  // namespace

shell::Plugin store() {
  auto handle = [](shell::Shell& shell, shell::PluginRequest& request) {
    // Only these commands are claimed; anything else returns false, so route answers not found.
    static constexpr std::string_view commands[] = {
        "load", "get_store", "get", "set", "has", "delete", "clear",
        "reset", "keys", "values", "entries", "length", "reload", "save"};
    if (std::ranges::find(commands, request.command) == std::end(commands)) return false;
    answer(request.responder, carry_out(shell, request));
    return true;
  };
  return {"store", std::move(handle), {}};
}

}  // namespace plugins
