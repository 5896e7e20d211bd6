#include "support/processes.h"

#include <dirent.h>

#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "core/files.h"

namespace testing_support {
namespace {

std::optional<pid_t> pid_named(std::string_view name) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::optional<std::string> stat = core::read_small_file(fmt::format("/proc/{}/stat", pid));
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
    std::optional<std::string> children = core::read_small_file(fmt::format("{}/{}/children", tasks_folder, task->d_name));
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
