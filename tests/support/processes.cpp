#include "support/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include <fmt/format.h>

namespace testing_support {
namespace {

// Plain system calls: a stream would throw when the entry vanishes under it ("No such process").
std::optional<std::string> read_entry(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string bytes;
  char buffer[1024];
  ssize_t count = 0;
  while ((count = ::read(descriptor, buffer, sizeof buffer)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  ::close(descriptor);
  if (count < 0) return std::nullopt;
  return bytes;
}

std::optional<pid_t> pid_named(std::string_view name) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::optional<std::string> stat = read_entry(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  size_t open = stat->find('(');
  size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat->size()) return std::nullopt;
  ProcessEntry entry{.pid = pid, .name = stat->substr(open + 1, close - open - 1)};
  std::istringstream rest(stat->substr(close + 2));
  rest >> entry.state >> entry.parent;
  std::string skipped;
  for (int field = 5; field < 22; ++field) rest >> skipped;  // fields 5 to 21
  rest >> entry.start_time;
  if (!rest) return std::nullopt;
  return entry;
}

// The parent's children as its threads list them: only the processes the test asks about are
// read, so the rest of the system, starting and ending beside the test, is never touched.
std::vector<ProcessEntry> children_named(pid_t parent, std::string_view name) {
  std::vector<ProcessEntry> found;
  const std::string tasks_folder = fmt::format("/proc/{}/task", parent);
  DIR* tasks = ::opendir(tasks_folder.c_str());
  if (tasks == nullptr) return found;  // the parent has ended
  while (const dirent* task = ::readdir(tasks)) {
    if (!pid_named(task->d_name)) continue;
    std::optional<std::string> children = read_entry(fmt::format("{}/{}/children", tasks_folder, task->d_name));
    if (!children) continue;  // the thread has ended
    std::istringstream pids(*children);
    for (pid_t pid = 0; pids >> pid;) {
      std::optional<ProcessEntry> entry = read_process(pid);
      if (entry && entry->parent == parent && entry->name == name && entry->state != 'Z') found.push_back(*entry);
    }
  }
  ::closedir(tasks);
  return found;
}

bool has_ended(const ProcessEntry& process) {
  std::optional<ProcessEntry> now = read_process(process.pid);
  return !now || now->start_time != process.start_time || now->state == 'Z';
}

}  // namespace testing_support
