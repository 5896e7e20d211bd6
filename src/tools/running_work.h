#pragma once
// What the application's external programs are doing right now: the children that
// process::spawn started and have not been reaped yet, and the temporary files and folders they
// write. The close path of the application ends the first and removes the second, so no export
// outlives the application and nothing it was writing stays behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace running_work {

// Runs `start` (which forks the child and answers its pid) with the registry locked and records
// the pid, so that a close running at the same time either sees the child or stops the start.
// After the close has begun, fails with "the application is closing" without calling `start`.
[[nodiscard]] Result<pid_t> record_start(const std::function<Result<pid_t>()>& start);

// Forgets a child. Called by its owner after the child has ended but before it is reaped: while
// the pid is recorded, the zombie keeps the number from being given to another process.
void forget(pid_t pid);

// A temporary file or folder that running work writes, recorded while this object lives. The
// owner still removes it on its own paths; the record is for the close path. Move-only.
class ScratchPath {
 public:
  ScratchPath() = default;
  explicit ScratchPath(std::filesystem::path path);
  ScratchPath(ScratchPath&& other) noexcept;
  ScratchPath& operator=(ScratchPath&& other) noexcept;
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  ~ScratchPath();

 private:
  void drop();
  std::filesystem::path path_;
};

// The close path: from now on no program starts; every recorded child gets SIGKILL and is waited
// for (until it has ended, or `limit` has passed); then every recorded scratch path is removed
// with what it holds. Failed removals are ignored. Safe to call more than once.
void end_running_work(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace running_work
