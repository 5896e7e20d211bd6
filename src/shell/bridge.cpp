#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "shell/main_thread.h"
#include "shell/plugins.h"

namespace bridge {
namespace {

constexpr const char* handler_name = "solvane";

// Runs a script in the window's page when that page is the application's own; main thread only.
// Without a callback: WebKit hands nothing of its script engine back.
void run_in_app_page(const shell::WindowSlot& window, const std::string& script) {
  if (!window.view) return;
  const char* page = webkit_web_view_get_uri(window.view);
  if (!page || !is_app_page(page)) return;
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Where an answer goes: the request's number in the page load that sent it, and that load's key.
// Text and numbers only: an answer may come minutes later, and a script value of WebKit's kept
// that long (or one made in a script context of the application's own) corrupts JavaScriptCore.
struct ReturnAddress {
  std::shared_ptr<shell::WindowSlot> window;
  std::string key;
  uint64_t id = 0;
};

// The answer settles the request's promise in the page (bridge_transport.js); a page loaded since
// has another key and drops it.
void send_answer(const ReturnAddress& to, const std::string& envelope) {
  run_in_app_page(*to.window,
                  fmt::format("window.__SOLVANE_ANSWER__ && window.__SOLVANE_ANSWER__({}, {}, {});",
                              core::json_string(to.key), to.id, core::json_string(envelope)));
}

void post_answer(ReturnAddress to, std::string envelope) {
  if (main_thread::is_current())
    send_answer(to, envelope);
  else
    main_thread::post([to = std::move(to), envelope = std::move(envelope)] { send_answer(to, envelope); });
}

std::string envelope(bool resolved, std::string_view json) {
  return fmt::format("[{},{}]", resolved, json);
}

// One pending invocation. Answered once; a request whose every responder copy is gone before an
// answer is rejected then, so the page never waits for ever.
struct PendingRequest {
  ReturnAddress to;
  std::string command;
  std::atomic<bool> answered = false;

  explicit PendingRequest(ReturnAddress to) : to(std::move(to)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  ~PendingRequest() {
    if (!answered.load())
      post_answer(std::move(to), envelope(false, core::json_string(fmt::format(
                                                     "Command {} ended without an answer", command))));
  }
};

Responder make_responder(const std::shared_ptr<PendingRequest>& request) {
  return Responder{[request](bool resolved, std::string json) {
    if (request->answered.exchange(true)) return;
    if (!nlohmann::json::accept(json)) {
      resolved = false;
      json = core::json_string(fmt::format("Command {} answered with invalid JSON", request->command));
    }
    post_answer(request->to, envelope(resolved, json));
  }};
}

void reject(Responder& responder, std::string_view text) {
  responder.answer(false, core::json_string(text));
}

// A message's sender, read off the front of its text (token, key ":", id ":"): the bridge script
// of the application's page. Anything else is dropped unanswered, as there is nobody to answer.
std::optional<ReturnAddress> read_sender(const shell::Shell& shell, std::string_view& text) {
  WebKitWebView* view = shell.window ? shell.window->view : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !is_app_page(page) || !text.starts_with(shell.bridge_token)) return std::nullopt;
  text.remove_prefix(shell.bridge_token.size());

  constexpr size_t key_size = 32;
  const auto key = text.substr(0, key_size);
  if (key.size() != key_size || !core::is_lowercase_hex(key) || text.substr(key_size, 1) != ":")
    return std::nullopt;
  text.remove_prefix(key_size + 1);

  // At most 15 digits: a whole number that the page's scripts hold exactly.
  uint64_t id = 0;
  const auto end = text.substr(0, 16).find(':');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const auto [rest, error] = std::from_chars(text.data(), text.data() + end, id);
  if (error != std::errc() || rest != text.data() + end || id == 0) return std::nullopt;
  text.remove_prefix(end + 1);
  return ReturnAddress{shell.window, std::string(key), id};
}

struct Request {
  std::string command;
  nlohmann::json args;
};

// Real requests nest a few levels; a deeper one would exhaust the stack of the code that copies
// and writes it, so it is refused while it is read.
constexpr int deepest_request = 128;

nlohmann::json parse_message(std::string_view text) {
  bool too_deep = false;
  auto message = nlohmann::json::parse(
      text,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > deepest_request) too_deep = true;
        return !too_deep;
      },
      false);
  return too_deep ? nlohmann::json(nlohmann::json::value_t::discarded) : message;
}

Result<Request> read_request(std::string_view text) {
  auto message = parse_message(text);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string())
    return fail("invalid bridge message");
  return Request{message["cmd"].get<std::string>(),
                 message.contains("args") ? std::move(message["args"]) : nlohmann::json::object()};
}

void dispatch(shell::Shell& shell, Request request, Responder responder) {
  if (request.command.starts_with("plugin:")) {
    plugins::route(shell, request.command, std::move(request.args), std::move(responder));
    return;
  }
  Invocation invocation{request.command, std::move(request.args), shell.app, responder};
  if (!shell.handler || !shell.handler(std::move(invocation)))
    reject(responder, fmt::format("Command {} not found", request.command));
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  // The message's text is all the bridge takes from WebKit, here and now.
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(value), &g_free);
  std::string_view text(raw.get());
  auto sender = read_sender(shell, text);
  if (!sender) return;
  auto pending = std::make_shared<PendingRequest>(std::move(*sender));
  auto responder = make_responder(pending);
  auto request = read_request(text);
  if (!request) {
    reject(responder, request.error());
    return;
  }
  pending->command = request->command;
  pending.reset();
  try {
    dispatch(shell, std::move(*request), responder);
  } catch (const std::exception& error) {
    reject(responder, error.what());
  }
}

std::string new_token() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", entropy());
  return token + ":";
}

}  // namespace

void install(shell::Shell& shell, WebKitUserContentManager* content) {
  shell.bridge_token = new_token();
  g_signal_connect(content, fmt::format("script-message-received::{}", handler_name).c_str(),
                   G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
  // The token travels inside the transport's closure only.
  const auto source = fmt::format("{}({}(window.webkit.messageHandlers.{}, {}));", page_script(),
                                  transport_script(), handler_name, core::json_string(shell.bridge_token));
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(shell::app_origin)) return false;
  const auto rest = uri.substr(shell::app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void deliver(const shell::WindowSlot& window, std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return;
  const std::string_view payload = payload_json.empty() ? "null" : payload_json;
  if (!nlohmann::json::accept(payload)) return;
  run_in_app_page(window, fmt::format("window.__SOLVANE__ && window.__SOLVANE__.emit({}, {});",
                                      core::json_string(event), payload));
}

}  // namespace bridge
