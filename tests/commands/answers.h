#pragma once
// Collects the answers of requests made in a test, from whatever thread they come.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/invocation.h"

namespace testing_support {

struct Answer {
  size_t request = 0;
  bool resolved = false;
  std::string json;
  std::thread::id thread;
};

class Answers {
 public:
  // A responder for request number `request`.
  Responder responder(size_t request) {
    return Responder{[this, request](bool resolved, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({request, resolved, std::move(json), std::this_thread::get_id()});
      changed_.notify_all();
    }};
  }

  // Waits until at least `count` answers have come (at most a minute) and returns them all.
  std::vector<Answer> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.size() >= count; });
    return answers_;
  }

  std::vector<Answer> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

}  // namespace testing_support
