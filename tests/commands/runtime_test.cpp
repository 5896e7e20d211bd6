/*
 * Tests runtime::WorkerPool through a thread starter that counts the threads it starts and the
 * ones that end, and that can refuse starts. The tests check that an idle thread is reused and
 * that an idle thread ends after keep_alive. They also check that work queues for a busy thread
 * when no new thread can start, that a refused start fails submit and drops the work, and that a
 * throwing item leaves its thread serving. Runtime task ids start at 1.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/runtime.h"

namespace {

using namespace std::chrono_literals;

// Starts real threads and counts them, and the ones that have ended; fails every start after
// the first `allowed`.
struct CountingStarter {
  // Shared, so the counters stay alive for the starter lambda and the detached threads even after
  // this struct is gone.
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  // 1000 starts is far more than any test here makes, so the default never refuses.
  int allowed = 1000;

  runtime::ThreadStarter starter() const {
    // Captures allowed by value, so changing the field after starter() is called has no effect on
    // this starter.
    return [started = started, ended = ended, allowed = allowed](std::function<void()> body) -> Result<void> {
      // This text is what a failed submit reports, as FailsWhenNoThreadExistsAndDropsTheWork
      // checks.
      if (started->load() >= allowed) return fail("Resource temporarily unavailable (os error 11)");
      ++*started;
      // ended is counted only after body returns, so it counts threads whose work loop has
      // finished.
      return runtime::start_detached_thread([body = std::move(body), ended] {
        body();
        ++*ended;
      });
    };
  }

  // Waits up to a minute until `count` threads have ended.
  bool wait_until_ended(int count) const {
    // The deadline is a minute away, and ended is polled every millisecond until then.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ended->load() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(WorkerPool, AnIdleThreadServesTheNextItem) {
  CountingStarter counter;
  runtime::WorkerPool pool({.max_threads = 8, .keep_alive = 10s, .start_thread = counter.starter()});
  for (int i = 0; i < 5; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
    done.get_future().wait();
    std::this_thread::sleep_for(50ms);  // let the thread go back to waiting
  }
  // Five items one after another, yet only one thread was ever started.
  EXPECT_EQ(*counter.started, 1);
}

TEST(WorkerPool, IdleThreadsEndAfterTheirKeepAlive) {
  CountingStarter counter;
  // A keep_alive of 20ms lets the idle thread end well within the minute-long wait. Each round
  // then needs a fresh thread, so two are started in all.
  runtime::WorkerPool pool({.max_threads = 8, .keep_alive = 20ms, .start_thread = counter.starter()});
  for (int i = 0; i < 2; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
    done.get_future().wait();
    ASSERT_TRUE(counter.wait_until_ended(i + 1)) << "the idle thread never ended";
  }
  EXPECT_EQ(*counter.started, 2);
}

TEST(WorkerPool, WorkWaitsForABusyThreadWhenNoNewThreadCanStart) {
  // With allowed = 1, the pool's second attempt to start a thread is refused.
  CountingStarter counter{.allowed = 1};
  std::atomic<int> ran = 0;
  {
    runtime::WorkerPool pool({.max_threads = 8, .keep_alive = 10s, .start_thread = counter.starter()});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the only thread until release is set, so the next item cannot find an idle thread.
    ASSERT_TRUE(pool.submit([&, released] {
      released.wait();
      ++ran;
    }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));  // no second thread: queued for the first
    release.set_value();
  }  // the pool's end waits for both
  EXPECT_EQ(ran, 2);
  // The second item ran on the first thread, since no second thread was started.
  EXPECT_EQ(*counter.started, 1);
}

TEST(WorkerPool, FailsWhenNoThreadExistsAndDropsTheWork) {
  CountingStarter counter{.allowed = 0};
  // Only the starter is given; every other option keeps its default.
  runtime::WorkerPool pool({.start_thread = counter.starter()});
  auto held = std::make_shared<int>(0);
  Result<void> submitted = pool.submit([held] {});
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error(), "Resource temporarily unavailable (os error 11)");
  // A count of 1 shows the pool kept no copy of the dropped closure that holds `held`.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(WorkerPool, AnExceptionLeavesTheThreadServing) {
  CountingStarter counter;
  runtime::WorkerPool pool({.max_threads = 1, .start_thread = counter.starter()});
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
  std::promise<void> done;
  ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
  // The second item still runs on the single allowed thread after the first one threw.
  EXPECT_EQ(done.get_future().wait_for(120s), std::future_status::ready);
}

TEST(Runtime, NumbersTasksFromOne) {
  runtime::Runtime runtime;
  EXPECT_EQ(runtime.next_task_id(), 1u);
  EXPECT_EQ(runtime.next_task_id(), 2u);
}

}  // namespace
