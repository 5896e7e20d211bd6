#pragma once
// The asynchronous runtime of the long commands: tasks that start at once and never make the
// caller wait, and a pool of blocking worker threads for their jobs. Both pools grow a thread
// whenever every thread is busy (up to a limit) and let a thread go after it has been idle for
// a while, so one long export never holds up another.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"

namespace runtime {

using Work = std::move_only_function<void()>;

// Starts a thread that runs `body`; the error is the system's text. Tests replace it to see
// what happens when no thread can be created.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// std::thread, detached.
Result<void> start_detached_thread(std::function<void()> body);

struct PoolOptions {
  size_t max_threads = 64;
  std::chrono::milliseconds keep_alive{10'000};
  ThreadStarter start_thread = start_detached_thread;
};

class WorkerPool {
 public:
  explicit WorkerPool(PoolOptions options);
  // Waits until every submitted item has run and every thread has ended.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work` for a thread of the pool, starting a thread when none is free. Fails with the
  // system's text only when no thread exists to run it; `work` is then dropped unrun.
  // An exception that escapes `work` is swallowed: the thread goes on serving the pool.
  [[nodiscard]] Result<void> submit(Work work);

  struct State;  // shared with the pool's threads; opaque

 private:
  std::shared_ptr<State> state_;
};

struct RuntimeOptions {
  PoolOptions tasks{.max_threads = 64};
  PoolOptions blocking{.max_threads = 512};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});

  // A fresh number for a task, counted from 1, for descriptions of what went wrong.
  uint64_t next_task_id() { return ++last_task_id_; }
  // Runs a task: short work that decides what the job is.
  [[nodiscard]] Result<void> spawn(Work task) { return tasks_.submit(std::move(task)); }
  // Runs a job that may block for as long as it needs.
  [[nodiscard]] Result<void> spawn_blocking(Work job) { return blocking_.submit(std::move(job)); }

 private:
  std::atomic<uint64_t> last_task_id_{0};
  WorkerPool blocking_;
  WorkerPool tasks_;  // destroyed first: its tasks may still hand jobs to the blocking pool
};

// The process's runtime, created on first use and never torn down, so detached work may
// outlive `main` without touching a destroyed object.
Runtime& shared_runtime();

}  // namespace runtime
