#include "core/own_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/os_error.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// Links followed on one walk, as the kernel's own limit for a path.
constexpr int max_links = 40;

// getpwent keeps one walk over the users for the whole process.
std::mutex user_database_mutex;

// A buffer as large as the system says an entry of the user database needs.
std::vector<char> entry_buffer(int which) {
  const long size = ::sysconf(which);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

// The user named `name`'s id; none when the database does not know the name.
std::optional<uid_t> user_id(const char* name) {
  std::vector<char> buffer = entry_buffer(_SC_GETPW_R_SIZE_MAX);
  for (;;) {
    passwd entry{}, *found = nullptr;
    const int failure = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (failure == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failure != 0 || found == nullptr) return std::nullopt;
    return entry.pw_uid;
  }
}

// Whether the group's only member is `owner`: every user listed in it and every user whose
// primary group it is, and at least one.
bool only_member_is(gid_t group_id, uid_t owner) {
  std::vector<char> buffer = entry_buffer(_SC_GETGR_R_SIZE_MAX);
  group entry{}, *found = nullptr;
  for (;;) {
    const int failure = ::getgrgid_r(group_id, &entry, buffer.data(), buffer.size(), &found);
    if (failure == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failure != 0 || found == nullptr) return false;
    break;
  }
  bool owner_is_member = false;
  for (char** name = entry.gr_mem; name != nullptr && *name != nullptr; ++name) {
    if (user_id(*name) != owner) return false;
    owner_is_member = true;
  }
  std::lock_guard lock(user_database_mutex);
  ::setpwent();
  bool others = false;
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid != group_id) continue;
    if (user->pw_uid != owner) {
      others = true;
      break;
    }
    owner_is_member = true;
  }
  ::endpwent();
  return owner_is_member && !others;
}

// An access control list beyond the mode bits. Read through /proc: the folder is open with
// O_PATH, which reads no attributes itself. When it cannot be told, it counts as there.
bool has_access_list(int folder) {
  const std::string path = fmt::format("/proc/self/fd/{}", folder);
  if (::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// No other user may change it: this user's or root's, and, a folder, writable by nobody else
// (see the header) unless sticky.
bool safe_from_others(int descriptor, const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
  if (!S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) != 0) return true;
  if ((info.st_mode & S_IWOTH) != 0) return false;
  if ((info.st_mode & S_IWGRP) == 0) return true;
  // With an access control list, the group's bits are its mask, which named users share.
  return !has_access_list(descriptor) && only_member_is(info.st_gid, info.st_uid);
}

struct Step {
  UniqueFd descriptor;  // O_PATH
  fs::path path;        // as walked, links resolved
};

// The walk: the folders entered, from `/` down.
class Walk {
 public:
  Result<void> start() {
    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(fmt::format("/: {}", os_error_text(errno)));
    if (auto checked = check(root, "/", false); !checked) return checked;
    steps_.push_back({std::move(root), "/"});
    return {};
  }

  // Follows `way` (relative names) from the folder entered last; links are followed.
  Result<void> follow(const fs::path& way) {
    std::vector<std::string> pending;  // the names still to take, the next one last
    for (const fs::path& name : way) pending.insert(pending.begin(), name.native());
    int links = 0;
    while (!pending.empty()) {
      const std::string name = std::move(pending.back());
      pending.pop_back();
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        if (steps_.size() > 1) steps_.pop_back();
        continue;
      }
      std::optional<std::string> target;
      if (auto looked = look_at_link(name, links, target); !looked) return looked;
      if (target) {
        const fs::path leads_to(*target);
        if (leads_to.is_absolute()) steps_.resize(1);
        std::vector<std::string> names;
        for (const fs::path& part : leads_to.relative_path()) names.push_back(part.native());
        pending.insert(pending.end(), names.rbegin(), names.rend());
        continue;
      }
      if (auto entered = enter(name, false); !entered) return entered;
    }
    return {};
  }

  // Enters the folder `name` in the folder entered last, made when missing (mkdir is tried only
  // for a missing name, so that an existing folder in a parent this process may not write is
  // still found). An `own` folder must be this user's; a link is refused.
  Result<void> enter(const std::string& name, bool own) {
    const int parent = steps_.back().descriptor.get();
    const fs::path path = steps_.back().path / name;
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST))
        return fail(fmt::format("{}: {}", path.string(), os_error_text(errno)));
    }
    UniqueFd folder(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return fail(fmt::format("{}: {}", path.string(), os_error_text(errno)));
    if (auto checked = check(folder, path, own); !checked) return checked;
    steps_.push_back({std::move(folder), path});
    return {};
  }

  // The folder entered last, open for reading.
  Result<UniqueFd> open_last() const {
    UniqueFd folder(::openat(steps_.back().descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(fmt::format("{}: {}", steps_.back().path.string(), os_error_text(errno)));
    return folder;
  }

 private:
  static Result<void> check(const UniqueFd& folder, const fs::path& path, bool own) {
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return fail(fmt::format("{}: {}", path.string(), os_error_text(errno)));
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{}: not a folder", path.string()));
    if (!safe_from_others(folder.get(), info) || (own && info.st_uid != ::geteuid()))
      return fail(fmt::format("{}: another user could change it", path.string()));
    return {};
  }

  // Reads `name` in the folder entered last when it is a link: its target, when the link
  // belongs to this user or to root; none for anything else.
  Result<void> look_at_link(const std::string& name, int& links, std::optional<std::string>& target) const {
    const int parent = steps_.back().descriptor.get();
    const fs::path path = steps_.back().path / name;
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) return {};
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
      return fail(fmt::format("{}: another user could change it", path.string()));
    if (++links > max_links) return fail(fmt::format("{}: {}", path.string(), os_error_text(ELOOP)));
    std::string text(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(parent, name.c_str(), text.data(), text.size());
    if (size <= 0 || static_cast<size_t>(size) >= text.size())
      return fail(fmt::format("{}: {}", path.string(), os_error_text(size < 0 ? errno : ENAMETOOLONG)));
    text.resize(static_cast<size_t>(size));
    target = std::move(text);
    return {};
  }

  std::vector<Step> steps_;
};

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

Result<UniqueFd> open_own_folder(const fs::path& folder, int own_levels) {
  if (!folder.is_absolute() || holds_nul_byte(folder.native()))
    return fail(fmt::format("{}: not an absolute path", folder.string()));
  fs::path base = folder.lexically_normal();
  if (base.filename().empty()) base = base.parent_path();  // a trailing separator
  std::vector<fs::path> own(static_cast<size_t>(own_levels));
  for (auto level = own.rbegin(); level != own.rend(); ++level) {
    *level = base.filename();
    if (!is_plain_name(*level)) return fail(fmt::format("{}: not a folder of its own", folder.string()));
    base = base.parent_path();
  }
  Walk walk;
  if (auto started = walk.start(); !started) return std::unexpected(started.error());
  if (auto followed = walk.follow(base.relative_path()); !followed) return std::unexpected(followed.error());
  for (const fs::path& name : own) {
    if (auto entered = walk.enter(name.native(), true); !entered) return std::unexpected(entered.error());
  }
  return walk.open_last();
}

}  // namespace core
