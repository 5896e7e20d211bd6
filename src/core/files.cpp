/*
 * Small file-system helpers on plain POSIX calls: reading a file whole up to a byte cap, reading
 * only a user-owned regular file, and fitting a name within a byte limit.
 * refuse_unmakeable_folders joins missing_folders, which walks up to the first existing folder,
 * with longest_name_in_folder_of, which asks the nearest existing folder for its name limit.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string_view>
#include <vector>

#include "core/os_error.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace core {

std::string name_within_limit(std::string_view before, std::string_view part, std::string_view after,
                              size_t limit) {
  const size_t fixed = before.size() + after.size();
  // When before and after alone reach the limit, room is zero and part is left out; with limit 255
  // and 250 fixed bytes, part keeps at most 5 bytes.
  const size_t room = fixed < limit ? limit - fixed : 0;
  std::string name(before);
  name += utf8_prefix(part, room);
  name += after;
  return name;
}

namespace {

// Reads to the end, or up to one byte more than `max_bytes` (the caller then knows it is more).
std::optional<std::string> read_to_end(int descriptor, size_t max_bytes) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= max_bytes) {
    // Asking for one byte past what is left means a file of exactly max_bytes ends with a read of
    // zero, while a longer one stops at max_bytes + 1 bytes.
    const ssize_t count = ::read(descriptor, buffer, std::min(sizeof buffer, max_bytes - bytes.size() + 1));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

}  // namespace

std::optional<std::string> read_small_file(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  // The cap is one below the maximum so that max_bytes + 1 in read_to_end cannot overflow.
  std::optional<std::string> bytes = read_to_end(descriptor, std::numeric_limits<size_t>::max() - 1);
  ::close(descriptor);
  return bytes;
}

std::optional<std::string> read_own_regular_file(int folder, const char* name, size_t max_bytes) {
  const int descriptor = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      static_cast<uintmax_t>(info.st_size) <= max_bytes) {
    bytes = read_to_end(descriptor, max_bytes);
  }
  ::close(descriptor);
  // Grown past the limit since fstat looked.
  if (bytes && bytes->size() > max_bytes) return std::nullopt;
  return bytes;
}

namespace {

// The longest path the system takes, in bytes; its limit counts the ending NUL byte.
constexpr size_t max_path_bytes = PATH_MAX - 1;

Result<void> refuse_unmakeable(const std::vector<fs::path>& missing) {
  if (missing.empty()) return {};
  const std::optional<size_t> longest = longest_name_in_folder_of(missing.front());
  for (const fs::path& folder : missing) {
    if (folder.native().size() > max_path_bytes || (longest && folder.filename().native().size() > *longest)) {
      return fail(os_error_text(ENAMETOOLONG));
    }
  }
  return {};
}

}  // namespace

std::optional<size_t> longest_name_in_folder_of(const fs::path& path) {
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    const fs::path asked = folder.empty() ? fs::path(".") : folder;
    errno = 0;
    // pathconf fails with ENOENT or ENAMETOOLONG for a folder not made yet, so each parent is
    // asked in turn; an empty parent of a relative path is asked as ".", and the root ends the
    // walk.
    const long longest = ::pathconf(asked.c_str(), _PC_NAME_MAX);
    if (longest > 0) return static_cast<size_t>(longest);
    if ((errno != ENOENT && errno != ENAMETOOLONG) || folder.empty() || folder == folder.parent_path()) {
      return std::nullopt;
    }
  }
}

std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    // Stops at the first folder that stat can see; the walk runs from the innermost folder up, so
    // the reverse below puts the outermost first.
    if (::stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::ranges::reverse(missing);
  return missing;
}

Result<void> refuse_unmakeable_folders(const fs::path& folder) {
  if (holds_nul_byte(folder.native())) return {};
  return refuse_unmakeable(missing_folders(folder));
}

}  // namespace core
