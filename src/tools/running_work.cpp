#include "tools/running_work.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/output_file.h"
#include "core/scratch_paths.h"

namespace running_work {
namespace {

struct Registry {
  std::mutex mutex;
  bool closing = false;
  std::set<pid_t> children;
};

// Never destroyed: worker threads may still touch it while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// True once the child has ended (a zombie, or already reaped by its owner).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  int result = 0;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  return result < 0 || info.si_pid == pid;
}

}  // namespace

Result<pid_t> record_start(const std::function<Result<pid_t>()>& start) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (known.closing) return fail(std::string(core::closing_text));
  auto pid = start();
  if (pid) known.children.insert(*pid);
  return pid;
}

void forget(pid_t pid) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.children.erase(pid);
}

void end_running_work(std::chrono::milliseconds limit) {
  Registry& known = registry();
  std::vector<pid_t> children;
  {
    std::lock_guard lock(known.mutex);
    known.closing = true;
    // Recorded pids are not reaped yet, so each still names the child it was recorded for.
    for (pid_t pid : known.children) ::kill(pid, SIGKILL);
    children.assign(known.children.begin(), known.children.end());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (pid_t pid : children) {
    for (;;) {
      {
        std::lock_guard lock(known.mutex);
        if (!known.children.contains(pid) || has_ended(pid)) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  core::remove_scratch_paths();
  // Emptied of the temporary files just now, the folders made for unfinished outputs go too.
  core::remove_output_folders();
}

}  // namespace running_work
