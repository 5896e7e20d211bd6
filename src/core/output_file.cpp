#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/os_error.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// Links followed at most, as the system itself allows before it answers ELOOP.
constexpr int max_links = 40;
constexpr mode_t permission_bits = 0777;

// A hidden name beside the target, unique in this process; another process's file of that name
// makes the caller try the next one.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::string suffix = fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
  return target.parent_path() / name_within_limit(".", target.filename().native(), suffix);
}

// The folder refuses a new file, which says nothing about the file already there.
bool folder_refuses(int error) { return error == EACCES || error == EPERM; }

bool may_write(const fs::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

Result<void> refuse_output_onto_input(std::string_view input_path, std::string_view output_path) {
  if (holds_nul_byte(input_path) || holds_nul_byte(output_path)) return {};
  struct stat input {}, output {};
  if (::stat(std::string(input_path).c_str(), &input) != 0) return {};
  if (::stat(std::string(output_path).c_str(), &output) != 0) return {};
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return {};
  return fail(fmt::format("La salida no puede ser el archivo de entrada: {}", output_path));
}

Result<OutputTarget> resolve_output_target(const fs::path& output) {
  if (holds_nul_byte(output.native())) return fail(std::string(nul_in_path_text));
  if (output.empty()) return fail(os_error_text(ENOENT));
  std::error_code error;
  fs::path path = fs::absolute(output, error);
  if (error) path = output;
  if (output.filename().empty()) return OutputTarget{.path = path, .kind = OutputTarget::Kind::folder};
  for (int links = 0; links <= max_links; ++links) {
    struct stat info {};
    // Missing, or out of reach: creating the file there tells why, in the system's words.
    if (::lstat(path.c_str(), &info) != 0) return OutputTarget{.path = path};
    if (S_ISREG(info.st_mode)) {
      return OutputTarget{.path = path, .kind = OutputTarget::Kind::file, .permissions = info.st_mode & permission_bits};
    }
    if (S_ISDIR(info.st_mode)) return OutputTarget{.path = path, .kind = OutputTarget::Kind::folder};
    if (!S_ISLNK(info.st_mode)) return OutputTarget{.path = path, .kind = OutputTarget::Kind::special};
    const fs::path link = fs::read_symlink(path, error);
    if (error) return fail(os_error_text(error.value()));
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return fail(os_error_text(ELOOP));
}

Result<OutputFile> OutputFile::open(const OutputTarget& target, Writer writer) {
  if (target.kind == OutputTarget::Kind::folder) return fail(os_error_text(EISDIR));
  if (target.kind == OutputTarget::Kind::special) return fail(std::string(special_file_text));
  const bool replaces = target.kind == OutputTarget::Kind::file;
  int error = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = temporary_beside(target.path);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
    if (writer == Writer::descriptor) {
      return OutputFile(std::move(temporary), target.path, target.permissions, replaces, descriptor);
    }
    // The program creates the file itself: had it not written one, an empty file of ours would
    // pass for its output.
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return OutputFile(std::move(temporary), target.path, target.permissions, replaces, -1);
  }
  if (!(folder_refuses(error) && replaces && may_write(target.path))) return fail(os_error_text(error));
  if (writer == Writer::program) return OutputFile(target.path, target.path, 0, false, -1);
  const int descriptor = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) return fail(os_error_text(errno));
  return OutputFile(target.path, target.path, 0, false, descriptor);
}

Result<OutputFile> OutputFile::create(const fs::path& output) {
  Result<OutputTarget> target = resolve_output_target(output);
  if (!target) return fail(std::move(target.error()));
  return open(*target, Writer::descriptor);
}

OutputFile::OutputFile(fs::path path, fs::path target, mode_t permissions, bool keep_permissions,
                       int descriptor)
    : path_(std::move(path)),
      target_(std::move(target)),
      permissions_(permissions),
      keep_permissions_(keep_permissions),
      descriptor_(descriptor),
      done_(path_ == target_) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      permissions_(other.permissions_),
      keep_permissions_(other.keep_permissions_),
      descriptor_(std::exchange(other.descriptor_, -1)),
      done_(std::exchange(other.done_, true)) {}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!done_) ::unlink(path_.c_str());
}

Result<void> OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<void> OutputFile::commit() {
  if (descriptor_ >= 0 && ::close(std::exchange(descriptor_, -1)) != 0) return fail(os_error_text(errno));
  if (in_place()) return {};
  if (keep_permissions_ && ::chmod(path_.c_str(), permissions_) != 0) return fail(os_error_text(errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(os_error_text(errno));
  done_ = true;
  return {};
}

}  // namespace core
