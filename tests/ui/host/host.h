#pragma once
// The test host's state: what the page invoked, the events on their way to it, the dialog
// answers and settings the test scripted, and the stand-ins for the shell's plugins.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "commands/invocation.h"

namespace ui_host {

struct Host {
  std::mutex mutex;
  std::condition_variable changed;

  nlohmann::json calls = nlohmann::json::array();  // {cmd, args[, resolved, answer]}, delivered order
  std::vector<std::string> events;                 // {"event":…,"payload":…} texts, in order
  int event_subscribers = 0;
  std::map<int, std::size_t> stream_written;  // per open event stream: events written to it
  std::deque<nlohmann::json> dialog_answers;
  std::map<std::string, nlohmann::json> stores;  // by store path: the loaded object
  int store_saves = 0;
  bool always_on_top = false;
  std::map<std::string, long> next_sequence;  // per page: the next invocation to deliver

  std::filesystem::path home;
  std::optional<std::filesystem::path> resource_dir;
  // Where the setup status looks for a system ffmpeg before asking `which`; the command's own
  // fixed install locations when not set.
  std::optional<std::vector<std::filesystem::path>> system_ffmpeg_paths;

  AppHandle app;
};

// Builds the application handle whose events go to the page's event stream.
void init_host(Host& host);

// Queues an event for every event stream.
void push_event(Host& host, std::string_view event, const std::string& payload_json);

// Carries one bridge request ({cmd, args}) to the command layer or to a plugin stand-in; the
// responder is answered once, perhaps later from another thread.
void deliver(Host& host, const nlohmann::json& request, Responder responder);

// Waits until the page's invocation `sequence` is the next one to deliver (pages number their
// invocations from 1), so the command layer sees them in the order the page made them.
void wait_for_turn(Host& host, const std::string& page, long sequence);
void end_turn(Host& host, const std::string& page);

}  // namespace ui_host
