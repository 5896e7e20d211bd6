#include "core/output_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/os_error.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// Links followed at most, as the system itself allows before it answers ELOOP.
constexpr int max_links = 40;
constexpr mode_t permission_bits = 0777;
// The longest path the system takes, in bytes; its limit counts the ending NUL byte.
constexpr size_t max_path_bytes = PATH_MAX - 1;

// A hidden name beside the target, apart from every other process's (a random part besides the
// process id); a file of that name already there makes the caller try another. The target's name
// in it is shortened, or left out, so that the temporary path is no longer than the system takes
// wherever that is possible.
std::string temporary_name(const fs::path& target) {
  const std::string suffix = fmt::format(".{}{}", scratch_name_part(), partial_file_extension);
  const size_t folder_bytes = (target.parent_path() / "").native().size();
  const size_t path_room = folder_bytes < max_path_bytes ? max_path_bytes - folder_bytes : 0;
  return name_within_limit(".", target.filename().native(), suffix, std::min(max_file_name_bytes, path_room));
}

// The folder refuses a new file, which says nothing about the file already there.
bool folder_refuses(int error) { return error == EACCES || error == EPERM; }

// 0 when this user may write the file, else the system's error number (as for open).
int write_access_error(const fs::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool has_capability(unsigned capability) {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// In a sticky folder (/tmp, a shared drop folder) a file may be replaced only by its owner, the
// folder's owner or a privileged user: the system refuses the rename to anyone else.
bool may_replace(int folder, const OutputTarget& target) {
  struct stat info {};
  if (::fstat(folder, &info) != 0 || (info.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = ::geteuid();
  return self == info.st_uid || self == target.owner || has_capability(CAP_FOWNER);
}

// The statfs types of the file systems whose files are the kernel's interfaces. Some have no
// name in the system's headers.
constexpr uint32_t configfs_magic = 0x62656570;
constexpr uint32_t fusectl_magic = 0x65735543;
constexpr uint32_t nfsd_magic = 0x6e667364;
constexpr uint32_t kernel_file_systems[] = {
    SYSFS_MAGIC,   CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, PROC_SUPER_MAGIC, DEBUGFS_MAGIC, SECURITYFS_MAGIC,
    configfs_magic, TRACEFS_MAGIC,     BPF_FS_MAGIC,        EFIVARFS_MAGIC,   PSTOREFS_MAGIC, SELINUX_MAGIC,
    SMACK_MAGIC,   BINFMTFS_MAGIC,     fusectl_magic,       nfsd_magic,
};

bool is_kernel_file_system(const struct statfs& info) {
  return std::ranges::find(kernel_file_systems, static_cast<uint32_t>(info.f_type)) != std::end(kernel_file_systems);
}

// False when the system cannot tell (`path` names nothing there).
bool on_kernel_file_system(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && is_kernel_file_system(info);
}

bool descriptor_on_kernel_file_system(int descriptor) {
  struct statfs info {};
  return ::fstatfs(descriptor, &info) == 0 && is_kernel_file_system(info);
}

// The nearest folder that exists at or above `folder` lies on a kernel file system: a file or
// folder made below it would be a kernel object (a cgroup, a trace instance), if anything.
bool nearest_folder_on_kernel_file_system(fs::path folder) {
  for (;; folder = folder.parent_path()) {
    struct statfs info {};
    if (::statfs((folder.empty() ? fs::path(".") : folder).c_str(), &info) == 0) return is_kernel_file_system(info);
    if (folder.empty() || folder == folder.parent_path()) return false;
  }
}

// The folder that holds `path`, for the *at calls; -1 and errno when it cannot be opened.
int open_folder_of(const fs::path& path) {
  return ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

Result<void> refuse_unwritable_output(std::string_view output_path) {
  if (holds_nul_byte(output_path)) return {};
  // The folders the export makes for the output, as the path names them.
  if (Result<void> folders = refuse_unmakeable_folders(fs::path(output_path).parent_path()); !folders) return folders;
  Result<OutputTarget> target = resolve_output_target(fs::path(output_path));
  if (!target) return {};
  if (target->kind == OutputTarget::Kind::special) return fail(std::string(special_file_text));
  if (target->kind == OutputTarget::Kind::absent) {
    const std::optional<size_t> longest = longest_name_in_folder_of(target->path);
    if (longest && target->path.filename().native().size() > *longest) return fail(os_error_text(ENAMETOOLONG));
  }
  if (target->kind != OutputTarget::Kind::file) return {};
  if (const int error = write_access_error(target->path); error != 0) return fail(os_error_text(error));
  return {};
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
    if (::lstat(path.c_str(), &info) != 0) {
      if (nearest_folder_on_kernel_file_system(path.parent_path())) {
        return OutputTarget{.path = path, .kind = OutputTarget::Kind::special};
      }
      return OutputTarget{.path = path};
    }
    // The file itself too: a kernel file may be mounted over a file of an ordinary folder.
    if (on_kernel_file_system(path.parent_path()) || (!S_ISLNK(info.st_mode) && on_kernel_file_system(path))) {
      return OutputTarget{.path = path, .kind = OutputTarget::Kind::special};
    }
    if (S_ISREG(info.st_mode)) {
      return OutputTarget{.path = path,
                          .kind = OutputTarget::Kind::file,
                          .permissions = info.st_mode & permission_bits,
                          .owner = info.st_uid};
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
  if (replaces) {
    if (const int error = write_access_error(target.path); error != 0) return fail(os_error_text(error));
  }
  OutputFile file;
  file.target_ = target.path;
  file.permissions_ = target.permissions;
  file.keep_permissions_ = replaces;
  file.folder_ = open_folder_of(target.path);
  if (file.folder_ < 0) return fail(os_error_text(errno));
  // Whatever the target was found to be: a kernel folder takes no temporary file of ours.
  if (descriptor_on_kernel_file_system(file.folder_)) return fail(std::string(special_file_text));

  bool write_in_place = replaces && !may_replace(file.folder_, target);
  for (unsigned attempt = 0; attempt < 100 && !write_in_place; ++attempt) {
    const std::string name = temporary_name(target.path);
    const fs::path beside = target.path.parent_path() / name;
    int descriptor = -1;
    int error = 0;
    Result<ScratchPath> scratch = ScratchPath::create([&]() -> Result<fs::path> {
      descriptor = ::openat(file.folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor < 0) {
        error = errno;
        return fail(os_error_text(error));
      }
      return beside;
    });
    if (!scratch) {
      if (error == EEXIST) continue;
      if (folder_refuses(error) && replaces) {
        write_in_place = true;
        break;
      }
      return fail(std::move(scratch.error()));
    }
    file.name_ = name;
    file.scratch_ = std::move(*scratch);
    // Too long a path for the system: programs reach the file through the folder's descriptor.
    file.path_ = beside.native().size() <= max_path_bytes
                     ? beside
                     : fs::path(fmt::format("/proc/{}/fd/{}/{}", ::getpid(), file.folder_, name));
    if (writer == Writer::descriptor) {
      file.descriptor_ = descriptor;
    } else {
      // The program creates the file itself: had it not written one, an empty file of ours would
      // pass for its output.
      ::close(descriptor);
      ::unlinkat(file.folder_, name.c_str(), 0);
    }
    return file;
  }
  if (!write_in_place) return fail(os_error_text(EEXIST));

  ::close(std::exchange(file.folder_, -1));
  file.path_ = target.path;
  // Never a kernel setting in place, even one mounted over a file of an ordinary folder.
  if (writer == Writer::program) {
    if (on_kernel_file_system(target.path)) return fail(std::string(special_file_text));
    return file;
  }
  // Opened first and looked at, and only then emptied: a kernel file is neither truncated nor written.
  file.descriptor_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file.descriptor_ < 0) return fail(os_error_text(errno));
  if (descriptor_on_kernel_file_system(file.descriptor_)) return fail(std::string(special_file_text));
  if (::ftruncate(file.descriptor_, 0) != 0) return fail(os_error_text(errno));
  return file;
}

Result<OutputFile> OutputFile::create(const fs::path& output) {
  Result<OutputTarget> target = resolve_output_target(output);
  if (!target) return fail(std::move(target.error()));
  return open(*target, Writer::descriptor);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      permissions_(other.permissions_),
      keep_permissions_(other.keep_permissions_),
      descriptor_(std::exchange(other.descriptor_, -1)),
      done_(other.done_),
      scratch_(std::move(other.scratch_)) {}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (folder_ < 0) return;
  if (!done_ && !name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  ::close(folder_);
}

bool OutputFile::holds_file() const {
  struct stat info {};
  const int found = in_place() ? ::stat(target_.c_str(), &info) : ::fstatat(folder_, name_.c_str(), &info, 0);
  return found == 0 && S_ISREG(info.st_mode);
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
  if (keep_permissions_ && ::fchmodat(folder_, name_.c_str(), permissions_, 0) != 0) return fail(os_error_text(errno));
  // The folder the output names, as it is now: moved away meanwhile, it is no longer there.
  const int destination = open_folder_of(target_);
  if (destination < 0) return fail(os_error_text(errno));
  const int renamed = ::renameat(folder_, name_.c_str(), destination, target_.filename().c_str());
  const int error = errno;
  ::close(destination);
  if (renamed != 0) return fail(os_error_text(error));
  done_ = true;
  scratch_ = ScratchPath();
  return {};
}

namespace {

// A folder made for an output, while an export that has not kept it holds it.
struct MadeFolder {
  fs::path path;  // absolute
  dev_t device;
  ino_t inode;
  int holders;
};

struct MadeFolders {
  std::mutex mutex;
  bool closed = false;
  std::vector<MadeFolder> folders;
};

// Never destroyed: worker threads may still let their folders go while the process exits.
MadeFolders& made_folders() {
  static auto* instance = new MadeFolders;
  return *instance;
}

std::vector<MadeFolder>::iterator find_made(MadeFolders& made, dev_t device, ino_t inode) {
  return std::ranges::find_if(made.folders, [&](const MadeFolder& folder) {
    return folder.device == device && folder.inode == inode;
  });
}

// Only the folder made there, and only while it is empty.
void remove_made(const MadeFolder& folder) {
  struct stat info {};
  if (::lstat(folder.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (info.st_dev == folder.device && info.st_ino == folder.inode) ::rmdir(folder.path.c_str());
}

}  // namespace

Result<OutputFolders> OutputFolders::make(const fs::path& output) {
  OutputFolders folders;
  const fs::path folder = output.parent_path();
  if (folder.empty()) return folders;
  const auto failure = [&folder](std::string_view reason) {
    return fail(fmt::format("No se pudo crear la carpeta de salida ({}): {}", valid_utf8(folder.string()), reason));
  };
  if (holds_nul_byte(folder.native())) return failure(nul_in_path_text);
  if (Result<void> makeable = refuse_unmakeable_folders(folder); !makeable) return failure(makeable.error());

  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  const std::vector<fs::path> missing = missing_folders(folder);
  const fs::path existing = missing.empty() ? folder : missing.front().parent_path();
  if (!missing.empty()) {
    if (made.closed || closing()) return failure(closing_text);
    if (nearest_folder_on_kernel_file_system(existing)) return failure(kernel_folder_text);
  }
  // Folders that another export of this process made and still holds, on the way to this one.
  std::vector<Held> joined;
  for (fs::path at = existing; !made.folders.empty() && !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (auto found = find_made(made, info.st_dev, info.st_ino); found != made.folders.end()) {
        ++found->holders;
        joined.push_back({info.st_dev, info.st_ino});
      }
    }
    if (at == at.parent_path()) break;
  }
  std::vector<Held> created;
  int error = 0;
  for (const fs::path& next : missing) {
    struct stat info {};
    if (::mkdir(next.c_str(), 0777) != 0) {
      error = errno;
      // Made meanwhile by another program: a folder there will do, and it is not this export's.
      if (error == EEXIST && ::stat(next.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = 0;
        continue;
      }
      break;
    }
    if (::lstat(next.c_str(), &info) != 0) continue;
    std::error_code ignored;
    made.folders.push_back({fs::absolute(next, ignored), info.st_dev, info.st_ino, 1});
    created.push_back({info.st_dev, info.st_ino});
  }
  folders.held_.assign(created.rbegin(), created.rend());
  folders.held_.insert(folders.held_.end(), joined.begin(), joined.end());
  if (error != 0) {
    folders.let_go();
    return failure(os_error_text(error));
  }
  return folders;
}

OutputFolders::OutputFolders(OutputFolders&& other) noexcept : held_(std::exchange(other.held_, {})) {}

OutputFolders::~OutputFolders() {
  if (held_.empty()) return;
  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  let_go();
}

void OutputFolders::let_go() {
  MadeFolders& made = made_folders();
  for (const Held& held : std::exchange(held_, {})) {
    auto found = find_made(made, held.device, held.inode);
    if (found == made.folders.end() || --found->holders > 0) continue;
    const MadeFolder gone = std::move(*found);
    made.folders.erase(found);
    remove_made(gone);
  }
}

void OutputFolders::keep() {
  if (held_.empty()) return;
  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  for (const Held& held : std::exchange(held_, {})) {
    if (auto found = find_made(made, held.device, held.inode); found != made.folders.end()) made.folders.erase(found);
  }
}

void remove_output_folders() {
  MadeFolders& made = made_folders();
  std::lock_guard lock(made.mutex);
  made.closed = true;
  // A folder's path is longer than that of every folder above it: innermost first.
  std::ranges::sort(made.folders, std::ranges::greater{}, [](const MadeFolder& folder) { return folder.path.native().size(); });
  for (const MadeFolder& folder : made.folders) remove_made(folder);
  made.folders.clear();
}

}  // namespace core
