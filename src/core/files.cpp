#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace core {

std::string name_within_limit(std::string_view before, std::string_view part, std::string_view after,
                              size_t limit) {
  const size_t fixed = before.size() + after.size();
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
  std::optional<std::string> bytes = read_to_end(descriptor, std::numeric_limits<size_t>::max() - 1);
  ::close(descriptor);
  return bytes;
}

std::optional<std::string> read_own_regular_file(const fs::path& path, size_t max_bytes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

Result<void> create_output_folder(const fs::path& output) {
  const fs::path folder = output.parent_path();
  if (folder.empty()) return {};
  const auto failure = [&folder](std::string_view reason) {
    return fail(fmt::format("No se pudo crear la carpeta de salida ({}): {}", valid_utf8(folder.string()), reason));
  };
  if (holds_nul_byte(folder.native())) return failure(nul_in_path_text);
  std::error_code error;
  if (fs::exists(folder, error)) return {};
  fs::create_directories(folder, error);
  if (error) return failure(os_error_text(error.value()));
  return {};
}

}  // namespace core
