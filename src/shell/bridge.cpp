#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/main_thread.h"
#include "shell/plugins.h"

namespace bridge {
namespace {

constexpr const char* handler_name = "solvane";

// The context the answers are made in, the application's own for as long as the process lives.
// Not WebKit's: WebKit drops its shared script context after a few seconds without messages and
// makes a new one for the next message. Holding on to the old one until a long export answered
// made the bridge the last to let it go, and destroying that JavaScriptCore VM beside the new one
// crashed inside JavaScriptCore. Main thread only, like every JavaScriptCore call here.
JSCContext* reply_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

void send_reply(WebKitScriptMessageReply* reply, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(reply_context(), envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// One pending invocation. Answered once; a request whose every responder copy is gone before an
// answer is rejected then, so the page never waits for ever.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  std::string command;
  std::atomic<bool> answered = false;

  explicit ReplySlot(WebKitScriptMessageReply* reply) : reply(webkit_script_message_reply_ref(reply)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    auto finish = [reply = reply, unanswered = !answered.load(), command = std::move(command)] {
      if (unanswered)
        send_reply(reply,
                   "[false," + core::json_string(fmt::format("Command {} ended without an answer", command)) + "]");
      webkit_script_message_reply_unref(reply);
    };
    if (main_thread::is_current())
      finish();
    else
      main_thread::post(std::move(finish));
  }
};

Responder make_responder(const std::shared_ptr<ReplySlot>& slot) {
  return Responder{[slot](bool resolved, std::string json) {
    if (slot->answered.exchange(true)) return;
    auto envelope = std::string(resolved ? "[true," : "[false,") + json + "]";
    if (main_thread::is_current())
      send_reply(slot->reply, envelope);
    else
      main_thread::post([slot, envelope = std::move(envelope)] { send_reply(slot->reply, envelope); });
  }};
}

void reject(Responder& responder, std::string_view text) {
  responder.answer(false, core::json_string(text));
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

Result<Request> read_request(shell::Shell& shell, JSCValue* value) {
  constexpr std::string_view refused = "bridge message refused: it does not come from the application's page";
  if (!jsc_value_is_string(value)) return fail(std::string(refused));
  std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(value), &g_free);
  std::string_view text(raw.get());
  WebKitWebView* view = shell.window ? shell.window->view : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!text.starts_with(shell.bridge_token) || !page || !is_app_page(page))
    return fail(std::string(refused));
  text.remove_prefix(shell.bridge_token.size());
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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& shell = *static_cast<shell::Shell*>(data);
  auto slot = std::make_shared<ReplySlot>(reply);
  auto responder = make_responder(slot);
  auto request = read_request(shell, value);
  if (!request) {
    reject(responder, request.error());
    return TRUE;
  }
  slot->command = request->command;
  slot.reset();
  try {
    dispatch(shell, std::move(*request), responder);
  } catch (const std::exception& error) {
    reject(responder, error.what());
  }
  return TRUE;
}

std::string new_token() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", entropy());
  return token + ":";
}

// The bridge script's transport: the handler and its postMessage are taken before the page's own
// scripts run, so the page cannot swap them; the token travels inside that closure only.
std::string transport(std::string_view token) {
  return fmt::format(
      "((handler, send, apply, token) => (request) => apply(send, handler, [token + request]))"
      "(window.webkit.messageHandlers.{0}, window.webkit.messageHandlers.{0}.postMessage, "
      "Reflect.apply, {1})",
      handler_name, core::json_string(token));
}

}  // namespace

void install(shell::Shell& shell, WebKitUserContentManager* content) {
  shell.bridge_token = new_token();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);
  g_signal_connect(content, fmt::format("script-message-with-reply-received::{}", handler_name).c_str(),
                   G_CALLBACK(on_message), &shell);
  const auto source = fmt::format("{}({});", page_script(), transport(shell.bridge_token));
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
  if (!window.view || !valid_event_name(event)) return;
  const char* page = webkit_web_view_get_uri(window.view);
  if (!page || !is_app_page(page)) return;
  const std::string_view payload = payload_json.empty() ? "null" : payload_json;
  if (!nlohmann::json::accept(payload)) return;
  const auto script = fmt::format("window.__SOLVANE__ && window.__SOLVANE__.emit({}, {});",
                                  core::json_string(event), payload);
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace bridge
