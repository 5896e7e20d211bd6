// solvane-invoke COMMAND [PAYLOAD_JSON]: runs one command through the real dispatch and prints
// what the page would receive, one line each:
//   event export-progress <payload json>   every progress event, in emission order
//   resolve <answer json>                   or
//   reject <json string>
// Exit status: 0 resolved, 1 rejected (a name outside the table too), 2 usage errors.
// SIGTERM, SIGINT or SIGHUP close it as the application closes: the programs the command still
// runs are stopped and their temporary files removed; the status is then 128 + the signal.
// Like the application, it keeps a record of its temporary files in the application's data
// folder ($XDG_DATA_HOME/com.solvane.tools) and, at start, removes what killed runs left.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "core/json.h"
#include "core/scratch_paths.h"
#include "tools/bundled_tools.h"
#include "tools/running_work.h"

namespace {

constexpr int resolved_status = 0;
constexpr int rejected_status = 1;
constexpr int usage_status = 2;

// Lines come from job and reader threads as well as from main; each is written whole.
std::mutex& output_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  // Threads of the runtime may still be idle in the background: end without tearing them down.
  std::quick_exit(status);
}

int usage(const std::string& problem) {
  std::fprintf(stderr, "solvane-invoke: %s\nusage: solvane-invoke COMMAND [PAYLOAD_JSON]\n", problem.c_str());
  return usage_status;
}

struct Answer {
  bool resolved = false;
  std::string json;
};

AppHandle driver_handle() {
  AppHandle app;
  // The application's own resource folder, as the shell reports it for build/solvane-tools.
  app.resource_dir = bundled_tools::resource_dir_from_exe();
  app.window_by_label = [](std::string_view) -> std::optional<MainWindow> { return std::nullopt; };
  app.emit = [](std::string_view event, const std::string& payload) {
    print_line(fmt::format("event {} {}", event, payload));
  };
  return app;
}

// Whoever takes it first ends the process: the answer of the command, or a close.
std::mutex& ending_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Blocks the closing signals in every thread but one, which runs the application's close path.
void close_on_signals() {
  sigset_t closing;
  sigemptyset(&closing);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&closing, signal_number);
  pthread_sigmask(SIG_BLOCK, &closing, nullptr);
  std::thread([closing] {
    int signal_number = 0;
    while (sigwait(&closing, &signal_number) != 0) {
    }
    ending_mutex().lock();  // held until the process ends: no answer is printed after this
    running_work::end_running_work();
    finish(128 + signal_number);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  close_on_signals();
  // The driver starts as the application does: what a killed earlier run left is removed, and
  // this run keeps its own record.
  core::start_scratch_record(core::scratch_record_folder());
  if (argc < 2 || argc > 3) finish(usage("expected a command name and at most one payload"));
  std::string command = argv[1];
  nlohmann::json payload;
  try {
    payload = nlohmann::json::parse(argc == 3 ? argv[2] : "{}");
  } catch (const nlohmann::json::exception& error) {  // bad syntax, or a number too large (1e400)
    finish(usage(fmt::format("PAYLOAD_JSON is not valid JSON: {}", error.what())));
  }

  auto answered = std::make_shared<std::promise<Answer>>();
  Responder responder{[answered](bool resolved, std::string json) {
    answered->set_value(Answer{resolved, std::move(json)});
  }};
  bool handled = commands::handle_invocation(Invocation{command, std::move(payload), driver_handle(), responder});
  if (!handled) {
    print_line("reject " + core::json_string(fmt::format("Command {} not found", command)));
    finish(rejected_status);
  }
  Answer answer = answered->get_future().get();
  ending_mutex().lock();
  print_line((answer.resolved ? "resolve " : "reject ") + answer.json);
  finish(answer.resolved ? resolved_status : rejected_status);
}
