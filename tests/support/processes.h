#pragma once
// Other processes as /proc shows them, for tests that watch what a driver starts. Processes come
// and go while a test looks (other tests run beside it): an entry that vanishes, or cannot be
// read any more, is a process that has ended, never an error.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace testing_support {

// A process as /proc/<pid>/stat describes it: the start time tells a reused pid apart.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
  unsigned long long start_time = 0;
};

// Nothing when the process is gone (or its entry vanished while it was read).
std::optional<ProcessEntry> read_process(pid_t pid);

// The running children of `parent` whose program name is `name`.
std::vector<ProcessEntry> children_named(pid_t parent, std::string_view name);

// Gone, or a zombie that can no longer do anything.
bool has_ended(const ProcessEntry& process);

// Polls `condition` until it holds; false once `limit` has passed (generous: the machine may
// be busy).
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = patient_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
