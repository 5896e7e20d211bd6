#include "core/own_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// No other user may change it: this user's or root's, and, a folder, not open to everyone
// unless sticky (where each may change only its own entries).
bool safe_from_others(const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
  const bool open_to_all = S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0;
  return !open_to_all;
}

enum class Found { folder, missing, refused };

// One step of the way as given: a folder, or a link that leads to one, both safe from others.
Found look_at_given(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Found::missing : Found::refused;
  if (!safe_from_others(info)) return Found::refused;
  if (S_ISDIR(info.st_mode)) return Found::folder;
  if (!S_ISLNK(info.st_mode) || ::stat(path.c_str(), &info) != 0) return Found::refused;
  return S_ISDIR(info.st_mode) && safe_from_others(info) ? Found::folder : Found::refused;
}

// The folder at `path` (no link), made when missing: mkdir is tried only for a missing path, so
// that an existing folder in a parent this process may not write is still found.
bool enter(const fs::path& path, bool own) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) return false;
    if (::lstat(path.c_str(), &info) != 0) return false;
  }
  if (!S_ISDIR(info.st_mode) || !safe_from_others(info)) return false;
  return !own || info.st_uid == ::geteuid();
}

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

std::optional<fs::path> own_folder(const fs::path& folder, int own_levels) {
  if (!folder.is_absolute() || holds_nul_byte(folder.native())) return std::nullopt;
  fs::path base = folder.lexically_normal();
  if (base.filename().empty()) base = base.parent_path();  // a trailing separator
  std::vector<fs::path> own(static_cast<size_t>(own_levels));
  for (auto level = own.rbegin(); level != own.rend(); ++level) {
    *level = base.filename();
    if (!is_plain_name(*level)) return std::nullopt;
    base = base.parent_path();
  }

  // The way as given, down to the first folder still missing: a link that another user may
  // change would lead this process wherever that user likes.
  fs::path way = base.root_path();
  if (look_at_given(way) != Found::folder) return std::nullopt;
  for (const fs::path& part : base.relative_path()) {
    way /= part;
    const Found found = look_at_given(way);
    if (found == Found::refused) return std::nullopt;
    if (found == Found::missing) break;
  }

  // The way as resolved, which later writes take; missing folders are made only below folders
  // found safe, so nothing is made in another user's folder.
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(base, error);
  if (error || !resolved.is_absolute()) return std::nullopt;
  fs::path at = resolved.root_path();
  if (!enter(at, false)) return std::nullopt;
  for (const fs::path& part : resolved.relative_path()) {
    at /= part;
    if (!enter(at, false)) return std::nullopt;
  }
  for (const fs::path& part : own) {
    at /= part;
    if (!enter(at, true)) return std::nullopt;
  }
  return at;
}

}  // namespace core
