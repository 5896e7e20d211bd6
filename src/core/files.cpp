#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<std::string> read_small_file(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(descriptor);
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  ::close(descriptor);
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
