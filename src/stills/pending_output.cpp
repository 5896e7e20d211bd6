#include "stills/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/os_error.h"

namespace fs = std::filesystem;

namespace image_export {
namespace {

// Leaves room for the suffix within the usual 255-byte limit of a file name.
constexpr size_t kept_name_bytes = 200;

fs::path temporary_beside(const fs::path& output, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = output.filename().string().substr(0, kept_name_bytes);
  return output.parent_path() /
         fmt::format(".{}.{}-{}-{}.part", name, getpid(), counter.fetch_add(1), attempt);
}


// What opening the output itself for writing would refuse, in the system's words: a path that
// names a folder or no file at all. Caught here, before any work is written beside it. A NUL
// byte would make the system read another path, the one up to that byte.
std::optional<std::string> refused_output(const fs::path& output) {
  if (core::holds_nul_byte(output.native())) return std::string(core::nul_in_path_text);
  if (output.empty()) return core::os_error_text(ENOENT);
  struct stat info {};
  if (output.filename().empty() || (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    return core::os_error_text(EISDIR);
  }
  return std::nullopt;
}

}  // namespace

Result<PendingOutput> PendingOutput::create(const fs::path& output) {
  if (std::optional<std::string> refused = refused_output(output)) return fail(std::move(*refused));
  for (unsigned attempt = 0;; ++attempt) {
    fs::path temporary = temporary_beside(output, attempt);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) return PendingOutput(output, std::move(temporary), descriptor);
    // Another file of that name (left by an earlier run): try the next name.
    if (errno != EEXIST || attempt >= 100) return fail(core::os_error_text(errno));
  }
}

PendingOutput::PendingOutput(fs::path output, fs::path temporary, int descriptor)
    : output_(std::move(output)), temporary_(std::move(temporary)), descriptor_(descriptor) {}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : output_(std::move(other.output_)),
      temporary_(std::move(other.temporary_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PendingOutput::~PendingOutput() {
  close_descriptor();
  if (!committed_) ::unlink(temporary_.c_str());
}

void PendingOutput::close_descriptor() {
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

Result<void> PendingOutput::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> PendingOutput::commit() {
  if (::close(std::exchange(descriptor_, -1)) != 0) return fail(core::os_error_text(errno));
  if (::rename(temporary_.c_str(), output_.c_str()) != 0) return fail(core::os_error_text(errno));
  committed_ = true;
  return {};
}

}  // namespace image_export
