#include "commands/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/os_error.h"

namespace runtime {

// Shared by the pool and its threads, so a thread that ends after the pool touches nothing freed.
struct WorkerPool::State {
  PoolOptions options;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<Work> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_guarded(Work& work) {
  try {
    work();
  } catch (...) {
    // The work answers for its own failures; the thread stays in the pool.
  }
}

void serve(const std::shared_ptr<WorkerPool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool has_work = state->work_ready.wait_for(lock, state->options.keep_alive,
                                               [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (!has_work || state->queue.empty()) break;  // idle too long, or stopping with nothing left
    Work work = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    run_guarded(work);
    work = nullptr;  // whatever the work held is released before the thread waits again
    lock.lock();
  }
  --state->threads;
  state->all_ended.notify_all();
}

}  // namespace

Result<void> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(core::os_error_text(error.code().value()));
  }
}

WorkerPool::WorkerPool(PoolOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->work_ready.notify_all();
  state_->all_ended.wait(lock, [&] { return state_->threads == 0; });
}

Result<void> WorkerPool::submit(Work work) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(work));
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->options.max_threads) {
    state_->work_ready.notify_one();
    return {};
  }
  ++state_->threads;
  Result<void> started = state_->options.start_thread([state = state_] { serve(state); });
  if (started) return {};
  --state_->threads;
  if (state_->threads > 0) return {};  // a running thread takes it when it is free
  Work dropped = std::move(state_->queue.back());
  state_->queue.pop_back();
  lock.unlock();
  return started;
}

Runtime::Runtime(RuntimeOptions options)
    : blocking_(std::move(options.blocking)), tasks_(std::move(options.tasks)) {}

Runtime& shared_runtime() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

}  // namespace runtime
