/*
 * Builds the application configuration on a dedicated thread, assembles the plugins and command
 * handler, runs the shell, and ends any running work once the window is gone. Any startup or run
 * failure prints one message to stderr and exits with status 101. Two environment variables let
 * tests replace the configuration builder with one that fails with given text and add a test hook
 * plugin.
 */
#include "shell/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "commands/invocation.h"
#include "core/os_error.h"
#include "core/scratch_paths.h"
#include "shell/plugins.h"
#include "shell/shell.h"
#include "shell/test_hook.h"
#include "tools/running_work.h"

namespace startup {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes, the 8MiB named in the spawn failure message.
constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;
constexpr int startup_failure_status = 101;

[[noreturn]] void stop(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::exit(startup_failure_status);
}

// record stays empty until the thread stores a result, so a thread that stored nothing is told
// apart from a failed build.
struct ConfigJob {
  const ConfigBuilder* build;
  std::optional<Result<app_config::AppConfig>> record;
};

void* build_config(void* data) {
  auto& job = *static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), "config-builder");
  // An exception escaping a thread function would end the process through std::terminate, so it is
  // turned into a failed record instead.
  try {
    job.record = (*job.build)();
  } catch (const std::exception& error) {
    job.record = fail(error.what());
  } catch (...) {
    job.record = fail("unknown failure");
  }
  return nullptr;
}

std::string one_line(std::string text) {
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The record is built on a thread of its own with a large stack, and waited for.
app_config::AppConfig build_on_config_thread(const ConfigBuilder& build) {
  ConfigJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, config_thread_stack);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, so that number is the one
  // described.
  const int created = pthread_create(&thread, &attributes, build_config, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0)
    stop(fmt::format("failed to spawn thread: unable to create thread with 8MiB stack: {}\n",
                     core::os_error_text(created)));
  // Joined before the record is read: job lives on this stack, so the thread must finish first.
  pthread_join(thread, nullptr);
  if (!job.record || !*job.record)
    stop(fmt::format("building the generated application configuration failed during creation: {}\n",
                     one_line(job.record ? job.record->error() : "no record")));
  return std::move(**job.record);
}

shell::Builder make_builder(const Options& options) {
  shell::Builder builder;
  builder.plugins.push_back(plugins::opener(plugins::launch_default));
  builder.plugins.push_back(plugins::fs());
  builder.plugins.push_back(plugins::dialog());
  builder.plugins.push_back(plugins::store());
  if (options.test_script) builder.plugins.push_back(test_hook::plugin(*options.test_script));
  builder.handler = commands::handle_invocation;
  // Without a display the window is gone too: no export outlives it.
  builder.on_display_lost = [] { running_work::end_running_work(); };
  return builder;
}

}  // namespace

Options options_from_environment() {
  Options options;
  if (const char* failure = std::getenv("SOLVANE_TEST_CONFIG_FAILURE"))
    options.build_config = [text = std::string(failure)]() -> Result<app_config::AppConfig> {
      return fail(text);
    };
  if (const char* script = std::getenv("SOLVANE_TEST_SCRIPT")) options.test_script = script;
  return options;
}

void run(const Options& options) {
  // What a killed earlier run left is removed now, and this run keeps its own record.
  core::start_scratch_record(core::scratch_record_folder());
  auto builder = make_builder(options);
  auto config = build_on_config_thread(options.build_config);
  auto ran = shell::run_app(std::move(builder), std::move(config));
  // The window is gone: no export outlives it, and nothing it was writing stays behind.
  running_work::end_running_work();
  // Work is ended before a failed run stops the process, since stop exits at once.
  if (!ran) stop(fmt::format("error while running the application: {}\n", ran.error()));
}

}  // namespace startup

void run() { startup::run(startup::options_from_environment()); }
