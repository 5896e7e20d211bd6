// The page's test host: serves the embedded page on 127.0.0.1 and carries the page's bridge
// requests to the real command layer, and its events back, over plain HTTP. The browser test
// installs the shell's own bridge script with a transport that posts here, so the page runs
// unchanged. The test scripts dialog answers and window events through /__ routes.
//
//   ui_host [--home DIR] [--resources DIR] [--system-ffmpeg PATH[:PATH…]]
//       prints "listening on http://127.0.0.1:PORT"; --system-ffmpeg replaces the install
//       locations where the setup status looks for an ffmpeg ("" for none; `which` still asks
//       the PATH)
//
//   POST /__invoke   a bridge request {cmd, args}; headers X-Page (page id) and X-Seq (1, 2, …)
//                    → [true, value] or [false, error]
//   GET  /__events   server-sent events: {"event":…,"payload":…}
//   POST /__emit     {event, payload}: delivered to the page once it listens
//   POST /__dialogs  a list: the answers of the next dialogs, in order
//   POST /__settings an object: keys set in the settings store "settings.json"
//   GET  /__state    {calls, subscribers, alwaysOnTop, settings, saves}
//   GET  anything else: the embedded page file

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <ranges>
#include <thread>

#include <fmt/format.h>

#include "core/json.h"
#include "host.h"
#include "http.h"
#include "page.h"

namespace {

using nlohmann::json;
using ui_host::Host;
using ui_host::HttpRequest;

struct Answer {
  bool resolved;
  std::string json;
};

// A responder that may be answered from any thread, once; later answers are ignored.
Responder promised_responder(std::shared_ptr<std::promise<Answer>> promise) {
  auto answered = std::make_shared<std::once_flag>();
  return Responder{[promise, answered](bool resolved, std::string text) {
    std::call_once(*answered, [&] { promise->set_value(Answer{resolved, std::move(text)}); });
  }};
}

void serve_invoke(Host& host, int fd, const HttpRequest& request) {
  const std::string page = ui_host::header(request, "x-page").value_or("");
  const long sequence = std::stol(ui_host::header(request, "x-seq").value_or("0"));
  json body = json::parse(request.body, nullptr, false);
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  ui_host::wait_for_turn(host, page, sequence);
  if (body.is_discarded()) {
    promised_responder(promise).answer(false, core::json_string("the bridge sent a request that is not JSON"));
  } else {
    ui_host::deliver(host, body, promised_responder(promise));
  }
  ui_host::end_turn(host, page);
  const Answer reply = answer.get();
  {
    // In the window an answer never overtakes the events sent before it: let the streams carry
    // those first. A stream of a page that went away ends and stops counting; the limit only
    // bounds a stream that stalls, and is wide for a crowded machine.
    std::unique_lock lock(host.mutex);
    const std::size_t emitted = host.events.size();
    host.changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::ranges::all_of(host.stream_written, [&](const auto& stream) { return stream.second >= emitted; });
    });
  }
  ui_host::write_response(fd, 200, "application/json",
                          fmt::format("[{},{}]", reply.resolved ? "true" : "false", reply.json));
}

void serve_events(Host& host, int fd) {
  std::unique_lock lock(host.mutex);
  std::size_t sent = host.events.size();
  ++host.event_subscribers;
  host.stream_written[fd] = sent;
  host.changed.notify_all();
  lock.unlock();
  bool open = ui_host::start_event_stream(fd);
  lock.lock();
  while (open) {
    host.changed.wait_for(lock, std::chrono::seconds(5), [&] { return host.events.size() > sent; });
    std::vector<std::string> batch(host.events.begin() + static_cast<long>(sent), host.events.end());
    sent = host.events.size();
    lock.unlock();
    // A comment line keeps the stream alive and finds out when the page has gone.
    if (batch.empty()) open = ::send(fd, ": ping\n\n", 8, MSG_NOSIGNAL) == 8;
    for (const auto& event : batch) open = open && ui_host::write_event(fd, event);
    lock.lock();
    host.stream_written[fd] = sent;
    host.changed.notify_all();
  }
  --host.event_subscribers;
  host.stream_written.erase(fd);
}

void serve_emit(Host& host, int fd, const HttpRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("event")) {
    ui_host::write_response(fd, 400, "text/plain", "expected {event, payload}");
    return;
  }
  {
    std::unique_lock lock(host.mutex);
    host.changed.wait_for(lock, std::chrono::seconds(60), [&] { return host.event_subscribers > 0; });
  }
  ui_host::push_event(host, body["event"].get<std::string>(), body.value("payload", json(nullptr)).dump());
  ui_host::write_response(fd, 200, "application/json", "null");
}

void serve_script(Host& host, int fd, const HttpRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  std::lock_guard lock(host.mutex);
  if (request.target == "/__dialogs" && body.is_array()) {
    for (const auto& answer : body) host.dialog_answers.push_back(answer);
  } else if (request.target == "/__settings" && body.is_object()) {
    json& settings = host.stores["settings.json"];
    if (!settings.is_object()) settings = json::object();
    settings.update(body);
  } else {
    ui_host::write_response(fd, 400, "text/plain", "unexpected script");
    return;
  }
  ui_host::write_response(fd, 200, "application/json", "null");
}

void serve_state(Host& host, int fd) {
  std::lock_guard lock(host.mutex);
  const json state = {
      {"calls", host.calls},
      {"subscribers", host.event_subscribers},
      {"alwaysOnTop", host.always_on_top},
      {"settings", host.stores.contains("settings.json") ? host.stores["settings.json"] : json::object()},
      {"saves", host.store_saves},
  };
  ui_host::write_response(fd, 200, "application/json", state.dump());
}

void serve(Host& host, int fd) {
  auto request = ui_host::read_request(fd);
  if (!request) {
    ::close(fd);
    return;
  }
  const std::string& target = request->target;
  if (request->method == "POST" && target == "/__invoke") serve_invoke(host, fd, *request);
  else if (request->method == "GET" && target == "/__events") serve_events(host, fd);
  else if (request->method == "POST" && target == "/__emit") serve_emit(host, fd, *request);
  else if (request->method == "POST") serve_script(host, fd, *request);
  else if (target == "/__state") serve_state(host, fd);
  else ui_host::serve_page_file(fd, target);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  static Host host;
  host.home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--home") == 0) host.home = argv[i + 1];
    if (std::strcmp(argv[i], "--resources") == 0) host.resource_dir = argv[i + 1];
    if (std::strcmp(argv[i], "--system-ffmpeg") == 0) {
      auto& paths = host.system_ffmpeg_paths.emplace();
      for (const auto& part : std::views::split(std::string_view(argv[i + 1]), ':')) {
        if (!part.empty()) paths.emplace_back(std::string(part.begin(), part.end()));
      }
    }
  }
  ui_host::init_host(host);

  auto listener = ui_host::listen_on_loopback();
  if (!listener) {
    std::fprintf(stderr, "ui_host: cannot listen: %s\n", listener.error().c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", listener->port);
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd] { serve(host, fd); }).detach();
  }
}
