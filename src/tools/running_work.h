#pragma once
// What the application's external programs are doing right now: the children that
// process::spawn started and have not been reaped yet. The close path of the application ends
// them and then removes the temporary files and folders of running work (core/scratch_paths), so
// no export outlives the application and nothing it was writing stays behind.

#include <sys/types.h>

#include <chrono>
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

// The close path: from now on no program starts; every recorded child gets SIGKILL and is waited
// for (until it has ended, or `limit` has passed); then every recorded scratch path
// (core/scratch_paths) is removed with what it holds, and then the folders made for outputs whose
// exports have not finished (core::remove_output_folders). Safe to call more than once.
void end_running_work(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace running_work
