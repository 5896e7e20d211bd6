#include "tools/running_work.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace running_work {
namespace fs = std::filesystem;
namespace {

struct Registry {
  std::mutex mutex;
  bool closing = false;
  std::set<pid_t> children;
  std::multiset<fs::path> scratch;  // a path may be recorded by more than one owner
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
  if (known.closing) return fail("the application is closing");
  auto pid = start();
  if (pid) known.children.insert(*pid);
  return pid;
}

void forget(pid_t pid) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.children.erase(pid);
}

ScratchPath::ScratchPath(fs::path path) : path_(std::move(path)) {
  if (path_.empty()) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.scratch.insert(path_);
}

ScratchPath::ScratchPath(ScratchPath&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}

ScratchPath& ScratchPath::operator=(ScratchPath&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

ScratchPath::~ScratchPath() { drop(); }

void ScratchPath::drop() {
  if (path_.empty()) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (auto found = known.scratch.find(path_); found != known.scratch.end()) known.scratch.erase(found);
  path_.clear();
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
  std::vector<fs::path> leftovers;
  {
    std::lock_guard lock(known.mutex);
    leftovers.assign(known.scratch.begin(), known.scratch.end());
  }
  for (const fs::path& path : leftovers) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace running_work
