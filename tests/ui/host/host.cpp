/*
 * Answers the page's bridge requests inside the test host and keeps the record the test reads
 * back. deliver logs each request in host.calls, then sends "plugin:" names to in-process answers
 * for dialogs, paths and stores, builds the setup status from the test's ffmpeg locations when
 * those are set, and passes everything else to the command layer. Each answer goes through a
 * wrapper that writes the outcome beside its logged call. push_event queues event texts for the
 * streams, and wait_for_turn and end_turn keep each page's invocations in sequence order. All of
 * this shared state is guarded by host.mutex and announced through host.changed.
 */
#include "host.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/path_ops.h"
#include "tools/setup.h"

namespace ui_host {
namespace {

using nlohmann::json;

// Yields "" when the key is absent or holds a non-string, so {"path": 5} reads as an empty path.
std::string text_arg(const json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The shell's path commands, through the shell's own path operations.
json path_command(Host& host, const std::string& command, const json& args) {
  // A failed path result becomes an exception, which deliver's catch turns into a rejection
  // carrying the error text.
  const auto value = [](const Result<std::string>& result) {
    if (!result) throw std::runtime_error(result.error());
    return json(*result);
  };
  // A missing "paths" gives an empty list, which is passed to join as is.
  if (command == "join") return path_ops::join(args.value("paths", std::vector<std::string>{}));
  const std::string path = text_arg(args, "path");
  if (command == "dirname") return value(path_ops::dirname(path));
  if (command == "basename") return value(path_ops::basename(path));
  // Only "home" resolves, to host.home; any other directory name answers null.
  if (command == "resolve_directory") {
    return text_arg(args, "directory") == "home" ? json(host.home.string()) : json(nullptr);
  }
  throw std::runtime_error(fmt::format("path.{} not handled by the test host", command));
}

json store_command(Host& host, const std::string& command, const json& args) {
  // operator[] creates the store on first use, even for a get, and anything that is not an object
  // is reset to {}.
  json& store = host.stores[text_arg(args, "path")];
  if (!store.is_object()) store = json::object();
  const std::string key = text_arg(args, "key");
  // Stores live only in memory, so load and reload have nothing to do.
  if (command == "load" || command == "reload") return nullptr;
  // The contains check comes first because store[key] on a non-const object would insert a null
  // key.
  if (command == "get") return store.contains(key) ? store[key] : json(nullptr);
  if (command == "set") {
    store[key] = args.value("value", json(nullptr));
    return nullptr;
  }
  if (command == "has") return store.contains(key);
  // Answers whether the key existed: erase returns the count removed, 0 or 1.
  if (command == "delete") return store.erase(key) > 0;
  if (command == "save") {
    // Saving only counts, and /__state reports the count as "saves".
    ++host.store_saves;
    return nullptr;
  }
  throw std::runtime_error(fmt::format("store.{} not handled by the test host", command));
}

// Answers a shell command the way the shell's plugins would, with the test's scripted dialogs.
json plugin_command(Host& host, const std::string& plugin, const std::string& command, const json& args) {
  // Scripted answers are consumed first in, first out; once the queue is empty, every dialog
  // answers null.
  if (plugin == "dialog" && (command == "open" || command == "save")) {
    if (host.dialog_answers.empty()) return nullptr;
    json answer = host.dialog_answers.front();
    host.dialog_answers.pop_front();
    return answer;
  }
  if (plugin == "opener" && command == "reveal_item_in_dir") return nullptr;
  if (plugin == "path") return path_command(host, command, args);
  if (plugin == "store") return store_command(host, command, args);
  throw std::runtime_error(fmt::format("{}.{} not allowed", plugin, command));
}

}  // namespace

// The lambdas capture host by reference, so host must outlive host.app, and this must run before
// deliver reaches the command layer.
void init_host(Host& host) {
  host.app.resource_dir = host.resource_dir;
  host.app.emit = [&host](std::string_view event, const std::string& payload_json) {
    push_event(host, event, payload_json);
  };
  host.app.window_by_label = [&host](std::string_view label) -> std::optional<MainWindow> {
    // Only the "main" label has a window; its setter records always_on_top under the mutex.
    if (label != "main") return std::nullopt;
    return MainWindow{[&host](bool enabled) -> Result<void> {
      std::lock_guard lock(host.mutex);
      host.always_on_top = enabled;
      return {};
    }};
  };
}

void push_event(Host& host, std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(host.mutex);
  // The payload is already JSON and goes in verbatim, while the event name is quoted: event x with
  // payload {} gives {"event":"x","payload":{}}.
  host.events.push_back(fmt::format("{{\"event\":{},\"payload\":{}}}", core::json_string(event), payload_json));
  host.changed.notify_all();
}

namespace {

// Notes the answer beside its call, so that a test can tell what the page was told.
Responder recorded(Host& host, std::size_t call, Responder responder) {
  // Keeps the call's index, which stays valid because calls only grows. Text that is not JSON is
  // stored as a discarded value instead of throwing.
  return Responder{[&host, call, responder](bool resolved, std::string text) {
    {
      std::lock_guard lock(host.mutex);
      host.calls[call]["resolved"] = resolved;
      host.calls[call]["answer"] = json::parse(text, nullptr, false);
    }
    responder.answer(resolved, std::move(text));
  }};
}

}  // namespace

void deliver(Host& host, const json& request, Responder answer_to) {
  const std::string name = request.value("cmd", "");
  const json args = request.value("args", json::object());
  Responder responder;
  {
    // The push and the index are taken under one lock, so concurrent deliveries cannot swap
    // indexes.
    std::lock_guard lock(host.mutex);
    host.calls.push_back({{"cmd", name}, {"args", args}});
    responder = recorded(host, host.calls.size() - 1, std::move(answer_to));
  }
  if (name.starts_with("plugin:")) {
    // "plugin:store|get" gives plugin "store" (from 7, length 12−7=5) and command "get"; with no
    // bar, the plugin is the whole rest and the command is "".
    const auto bar = name.find('|');
    const std::string plugin = name.substr(7, bar - 7);
    const std::string command = bar == std::string::npos ? "" : name.substr(bar + 1);
    try {
      json answer;
      {
        // The lock covers the dialog queue, stores and save count, and is released before
        // answering because the recording responder locks the same non-recursive mutex.
        std::lock_guard lock(host.mutex);
        answer = plugin_command(host, plugin, command, args);
      }
      responder.answer(true, answer.dump());
    } catch (const std::exception& error) {
      responder.answer(false, core::json_string(error.what()));
    }
    return;
  }
  // Only when the test passed --system-ffmpeg; otherwise the command layer answers this like any
  // other command.
  if (name == "get_system_setup_status" && host.system_ffmpeg_paths) {
    // The real status, with the install locations the test chose.
    setup::SystemLocations locations;
    locations.ffmpeg_paths = *host.system_ffmpeg_paths;
    responder.answer(true, core::json_compact(setup::to_json(setup::build_system_setup_status(host.app, locations))));
    return;
  }
  // The responder is moved into the invocation, so this copy is what answers when
  // handle_invocation finds no such command.
  Responder kept = responder;
  if (!commands::handle_invocation(Invocation{name, args, host.app, std::move(responder)})) {
    kept.answer(false, core::json_string(fmt::format("Command {} not found", name)));
  }
}

void wait_for_turn(Host& host, const std::string& page, long sequence) {
  std::unique_lock lock(host.mutex);
  // try_emplace starts a new page at 1, so its first call, sequence 1, passes at once.
  auto& next = host.next_sequence.try_emplace(page, 1).first->second;
  // A page that lost a request would stall every later one: give up waiting after a while.
  host.changed.wait_for(lock, std::chrono::seconds(60), [&] { return next >= sequence; });
}

// Must follow every wait_for_turn, even one that timed out, or the page's next sequence number
// stays stuck.
void end_turn(Host& host, const std::string& page) {
  std::lock_guard lock(host.mutex);
  ++host.next_sequence[page];
  host.changed.notify_all();
}

}  // namespace ui_host
