/*
 * Sets up kernel-level test conditions: a private cgroup under the first mounted hierarchy that
 * accepts a new directory, and a small tmpfs filled to capacity. Each constructor records what it
 * managed to do, either `path_` and `setting_` or `mounted_` and `failure_`. The destructors undo
 * only that.
 */
#include "support/kernel_places.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The mount points of the cgroup and cgroup2 hierarchies, from /proc/self/mountinfo.
std::vector<fs::path> cgroup_hierarchies() {
  std::vector<fs::path> found;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, field;
    // Mountinfo lines start with five fixed fields, then optional fields up to a lone "-", and
    // then the filesystem type.
    fields >> id >> parent >> numbers >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    if (type == "cgroup" || type == "cgroup2") found.emplace_back(point);
  }
  return found;
}

}  // namespace

TestCgroup::TestCgroup() {
  for (const fs::path& hierarchy : cgroup_hierarchies()) {
    // The process id and the object's address keep names distinct across concurrent processes and
    // across objects within one process.
    const fs::path group = hierarchy / fmt::format("solvane-test-{}-{}", ::getpid(), static_cast<const void*>(this));
    if (::mkdir(group.c_str(), 0755) != 0) continue;
    path_ = group;
    // The first of these files that is a regular, owner-writable file becomes `setting_`.
    // `cpu.shares` exists on cgroup v1 and `cpu.weight` on v2.
    for (std::string_view name : {"cpu.shares", "cpu.weight", "cgroup.max.depth", "notify_on_release"}) {
      struct stat info {};
      if (::stat((group / name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0) {
        setting_ = group / name;
        break;
      }
    }
    return;
  }
}

TestCgroup::~TestCgroup() {
  if (path_.empty()) return;
  // With the cgroups a failing test made in it, innermost first: a cgroup goes by rmdir alone.
  std::vector<fs::path> groups;
  // Errors are ignored so that teardown continues past entries it cannot read.
  std::error_code ignored;
  for (auto entry = fs::recursive_directory_iterator(path_, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) groups.push_back(entry->path());
  }
  // The iterator lists a parent before its children, so walking the list in reverse removes the
  // deepest groups first.
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) ::rmdir(group->c_str());
  ::rmdir(path_.c_str());
}

FullDisk::FullDisk(const fs::path& at, size_t bytes, const std::map<std::string, std::string>& first) : at_(at) {
  std::error_code ignored;
  fs::create_directories(at, ignored);
  if (::mount("none", at.c_str(), "tmpfs", 0, fmt::format("size={}", bytes).c_str()) != 0) {
    failure_ = fmt::format("cannot mount a tmpfs on {}: {}", at.string(), std::strerror(errno));
    return;
  }
  mounted_ = true;
  // The requested files are written before the filler so that they fit.
  for (const auto& [name, contents] : first) std::ofstream(at / name, std::ios::binary) << contents;
  const int filler = ::open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string block(4096, 'f');
  // Writing 4096-byte blocks continues until a write fails, typically with ENOSPC, leaving the
  // tmpfs full.
  while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {
  }
  if (filler >= 0) ::close(filler);
}

FullDisk::~FullDisk() {
  // `MNT_DETACH` detaches the mount even if files on it are still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
