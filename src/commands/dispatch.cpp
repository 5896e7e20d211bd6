/*
 * Routes an Invocation to its table entry. Quick entries run and are answered on the calling
 * thread; long ones get a task on the runtime that prepares a Job and hands it to the blocking
 * pool. Every path resolves or rejects a OnceAnswer made from the request's responder, including
 * thrown exceptions and failed spawns.
 */
#include "commands/dispatch.h"

#include <memory>

#include <fmt/format.h>

#include "commands/once_answer.h"
#include "core/json.h"

namespace commands {
namespace {

void answer_with(OnceAnswer& answer, const Result<nlohmann::ordered_json>& result) {
  if (result)
    answer.resolve(core::json_compact(*result));
  else
    answer.reject(result.error());
}

void run_quick(const CommandEntry& entry, Invocation& request) {
  OnceAnswer answer(std::move(request.responder), "{}", fmt::format("command {}", request.command));
  try {
    // Any exception from the body still rejects the request instead of leaving it unanswered.
    answer_with(answer, entry.run_quick(request));
  } catch (...) {
    answer.reject_as_ended(OnceAnswer::describe_current_exception());
  }
}

void run_job(Job& job, OnceAnswer& answer) {
  try {
    // An empty Job is rejected rather than called.
    if (!job) return answer.reject_as_ended("had no job to run");
    answer_with(answer, job());
  } catch (...) {
    answer.reject_as_ended(OnceAnswer::describe_current_exception());
  }
}

// The task of a long command: reads its arguments, runs its checks and hands the Job to the
// blocking pool, whose thread answers when the Job ends.
void run_task(const CommandEntry& entry, const Invocation& request, const std::shared_ptr<OnceAnswer>& answer,
              runtime::Runtime& runtime) {
  try {
    Result<Job> job = entry.prepare_job(request);
    if (!job) return answer->reject(job.error());
    // The Job and a share of the answer move into the pool's closure; that thread answers when the
    // Job ends.
    Result<void> started = runtime.spawn_blocking([job = std::move(*job), answer]() mutable { run_job(job, *answer); });
    if (!started) answer->reject_as_ended("could not start its job: " + started.error());
  } catch (...) {
    answer->reject_as_ended(OnceAnswer::describe_current_exception());
  }
}

void start_task(const CommandEntry& entry, Invocation request, runtime::Runtime& runtime) {
  uint64_t id = runtime.next_task_id();
  // Shared because this function, the task and the Job's thread may each need to answer; the label
  // carries the task id.
  auto answer = std::make_shared<OnceAnswer>(std::move(request.responder), std::string(entry.join_error),
                                             fmt::format("task {} ({})", id, request.command));
  Result<void> started = runtime.spawn([entry, request = std::move(request), answer, &runtime] {
    run_task(entry, request, answer, runtime);
  });
  if (!started) answer->reject_as_ended("could not start: " + started.error());
}

}  // namespace

bool dispatch(Invocation request, std::span<const CommandEntry> table, runtime::Runtime& runtime) {
  const CommandEntry* entry = find_command(table, request.command);
  // An unknown name returns false with the request unanswered.
  if (entry == nullptr) return false;
  if (entry->run_quick)
    run_quick(*entry, request);
  else
    start_task(*entry, std::move(request), runtime);
  return true;
}

bool handle_invocation(Invocation request) {
  return dispatch(std::move(request), command_table(), runtime::shared_runtime());
}

}  // namespace commands
