#include "core/scratch_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/machine_id.h"
#include "core/os_error.h"
#include "core/own_folder.h"
#include "core/standard_folders.h"
#include "core/unique_fd.h"

namespace fs = std::filesystem;

namespace core {
namespace {

constexpr std::string_view record_folder_name = "temporaries";
constexpr std::string_view unfinished_suffix = ".new";  // a record being rewritten
// A record lists the paths of the work running at one time: a few, each at most a path's length.
constexpr size_t max_record_bytes = 1 << 20;
// How long the close waits for the owners of held folders: their writers finish the step they
// are at, which takes long on a busy machine.
constexpr std::chrono::seconds held_wait_limit{60};

// Before the pid namespace in a record's name. Not a number: a version that named no namespace
// ("{boot}-{pid}-{start}") takes the name for none of its records and leaves it alone.
constexpr std::string_view pid_namespace_mark = "pidns";

// A process as the records name it: the machine (its machine id; empty where the system names
// none, and in the records of an earlier version), the boot it runs in, its pid namespace (the
// inode of /proc/self/ns/pid), its id there, and its start time in clock ticks after that boot.
struct Owner {
  std::string machine;
  std::string boot;
  unsigned long long pid_namespace = 0;
  pid_t pid = 0;
  unsigned long long start = 0;

  bool operator==(const Owner&) const = default;
  std::string record_name() const {
    const std::string process = fmt::format("{}-{}-{}-{}{}", boot, pid, start, pid_namespace_mark, pid_namespace);
    return machine.empty() ? process : fmt::format("{}-{}", machine, process);
  }
};

struct Registry {
  std::mutex mutex;
  bool closing = false;
  std::multiset<fs::path> scratch;  // a path may be recorded by more than one owner
  std::multiset<fs::path> held;     // of those, folders written by threads of this process
  std::condition_variable let_go;   // a held folder's owner has let it go
  // The records folder, opened once at start (none until start_scratch_record, or where the run
  // keeps no record), and this process's record in it: written only through the descriptor.
  UniqueFd record_folder;
  std::string record_name;
};

// Never destroyed: worker threads may still touch it while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

std::optional<std::string> current_boot() {
  std::optional<std::string> boot = read_small_file("/proc/sys/kernel/random/boot_id");
  if (!boot) return std::nullopt;
  while (!boot->empty() && (boot->back() == '\n' || boot->back() == ' ')) boot->pop_back();
  if (boot->empty()) return std::nullopt;
  return boot;
}

template <class Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct ProcessState {
  char state = '?';
  unsigned long long start = 0;
};

// Fields 3 (state) and 22 (start time) of /proc/<pid>/stat; the name in field 2 may hold
// blanks and parentheses, so the fields are counted after its last ")".
std::optional<ProcessState> process_state(pid_t pid) {
  std::optional<std::string> stat = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  const size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 of the line.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  auto start = whole_number<unsigned long long>(fields[19]);
  if (!start) return std::nullopt;
  return ProcessState{fields[0].front(), *start};
}

std::optional<unsigned long long> current_pid_namespace() {
  struct stat info {};
  if (::stat("/proc/self/ns/pid", &info) != 0) return std::nullopt;
  return static_cast<unsigned long long>(info.st_ino);
}

std::optional<Owner> this_process() {
  std::optional<std::string> boot = current_boot();
  std::optional<unsigned long long> pid_namespace = current_pid_namespace();
  if (!boot || !pid_namespace) return std::nullopt;
  const pid_t pid = ::getpid();
  std::optional<ProcessState> state = process_state(pid);
  if (!state) return std::nullopt;
  return Owner{machine_id().value_or(""), *boot, *pid_namespace, pid, state->start};
}

// A boot id as the system writes it: 36 characters, hexadecimal digits in groups of 8-4-4-4-12.
bool is_boot_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t at = 0; at < text.size(); ++at) {
    const bool dash_place = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash_place != (text[at] == '-')) return false;
    if (!dash_place && !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

// "{machine}-{boot}-{pid}-{start}-pidns{pid namespace}", or without "{machine}-" (a record of an
// earlier version, or of a system that names no machine); the boot id holds dashes of its own.
// Any other name (a record of a version that named no namespace) is none.
std::optional<Owner> parse_owner(std::string_view name) {
  std::string_view fields[3];
  for (std::string_view& field : std::views::reverse(fields)) {
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    field = name.substr(dash + 1);
    name = name.substr(0, dash);
  }
  if (!fields[2].starts_with(pid_namespace_mark)) return std::nullopt;
  fields[2].remove_prefix(pid_namespace_mark.size());
  auto pid = whole_number<pid_t>(fields[0]);
  auto start = whole_number<unsigned long long>(fields[1]);
  auto pid_namespace = whole_number<unsigned long long>(fields[2]);
  std::string_view machine;
  if (const size_t dash = name.find('-'); dash != std::string_view::npos && is_machine_id(name.substr(0, dash))) {
    machine = name.substr(0, dash);
    name.remove_prefix(dash + 1);
  }
  if (!is_boot_id(name) || !pid_namespace || !pid || !start || *pid <= 0) return std::nullopt;
  return Owner{std::string(machine), std::string(name), *pid_namespace, *pid, *start};
}

// Still running in this boot, under the same start time; a zombie runs no more.
bool is_running(const Owner& owner, std::string_view boot) {
  if (owner.boot != boot) return false;
  std::optional<ProcessState> state = process_state(owner.pid);
  return state && state->start == owner.start && state->state != 'Z' && state->state != 'X';
}

// A file made afresh as `name` in `folder`: never one already there, nor what a link there leads
// to. A file of that name is left from a write of this process that failed; it goes first.
int open_new_file(int folder, const std::string& name) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int descriptor = ::openat(folder, name.c_str(), flags, 0600);
  if (descriptor >= 0 || errno != EEXIST) return descriptor;
  ::unlinkat(folder, name.c_str(), 0);
  return ::openat(folder, name.c_str(), flags, 0600);
}

// The record holds the paths one after the other, each ended by a NUL byte (the one byte no
// path holds). It is written beside and renamed into place, so a reader never sees half of it;
// both in the records folder opened at start, wherever its path leads by now.
void write_record(const Registry& known) {
  if (!known.record_folder) return;
  const int folder = known.record_folder.get();
  const char* record = known.record_name.c_str();
  if (known.scratch.empty()) {
    ::unlinkat(folder, record, 0);
    return;
  }
  std::string bytes;
  for (const fs::path& path : known.scratch) {
    // Only what a start can tell apart: a relative path would be read against another folder.
    if (!path.is_absolute() || holds_nul_byte(path.native())) continue;
    bytes += path.native();
    bytes += '\0';
  }
  const std::string unfinished = known.record_name + std::string(unfinished_suffix);
  const int descriptor = open_new_file(folder, unfinished);
  if (descriptor < 0) return;
  std::string_view left = bytes;
  bool written = true;
  while (!left.empty()) {
    const ssize_t count = ::write(descriptor, left.data(), left.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      written = false;
      break;
    }
    left.remove_prefix(static_cast<size_t>(count));
  }
  if (::close(descriptor) != 0) written = false;
  if (!written || ::renameat(folder, unfinished.c_str(), folder, record) != 0) {
    ::unlinkat(folder, unfinished.c_str(), 0);
  }
}

std::vector<fs::path> recorded_paths(std::string_view bytes) {
  std::vector<fs::path> paths;
  // A path counts only with its ending NUL byte.
  for (size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0')) {
    if (end > 0) paths.emplace_back(std::string(bytes.substr(0, end)));
    bytes.remove_prefix(end + 1);
  }
  return paths;
}

// Removes `path` only when it is certainly a temporary that the process `pid` left: an absolute
// path whose name has one of this program's shapes, and a file or folder as that shape says
// (never a link) of this user's own.
void remove_leftover(const fs::path& path, pid_t pid) {
  if (!path.is_absolute() || holds_nul_byte(path.native())) return;
  const std::string name = path.filename().native();
  const ScratchKind kind = scratch_name_kind(name, pid);
  if (kind == ScratchKind::none) return;
  // Looked at and removed in the folder opened once; the whole path may be longer than the
  // system takes.
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid == ::geteuid()) {
    if (kind == ScratchKind::file && S_ISREG(info.st_mode)) ::unlinkat(folder, name.c_str(), 0);
    if (kind == ScratchKind::folder && S_ISDIR(info.st_mode)) remove_scratch(path);
  }
  ::close(folder);
}

// A record's file of this user's own, not a link (which could lead anywhere, a FIFO among them).
bool is_own_regular_file(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == ::geteuid();
}

// The names in the open folder.
std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  UniqueFd listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return names;
  std::unique_ptr<DIR, decltype(&::closedir)> entries(::fdopendir(listed.get()), &::closedir);
  if (!entries) return names;
  listed.release();  // closed with the listing
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Whether the record's process has certainly ended. A record names its machine: another
// machine's run (a home shared over the network) may be at work whatever its boot. Without a
// machine (an earlier version's record, or a system that names none), only a record of this
// boot is certainly this machine's: boot ids are random, so no other machine has this one, but
// a record of another boot may be another machine's. A process of another pid namespace cannot
// be looked up here: its id may be running there. One of an earlier boot of this machine has
// certainly ended, wherever it ran.
bool has_ended(const Owner& owner, const Owner& self) {
  const bool this_machine = owner.machine.empty() ? owner.boot == self.boot : owner.machine == self.machine;
  if (!this_machine) return false;
  if (owner.boot == self.boot && owner.pid_namespace != self.pid_namespace) return false;
  return owner != self && !is_running(owner, self.boot);
}

void sweep_records(int folder, const Owner& self) {
  for (const std::string& file_name : entry_names(folder)) {
    std::string_view name = file_name;
    const bool unfinished = name.ends_with(unfinished_suffix);
    if (unfinished) name.remove_suffix(unfinished_suffix.size());
    std::optional<Owner> owner = parse_owner(name);
    if (!owner || !has_ended(*owner, self)) continue;
    if (unfinished) {
      // Being rewritten when its process ended: the finished record beside it counts.
      if (is_own_regular_file(folder, file_name.c_str())) ::unlinkat(folder, file_name.c_str(), 0);
      continue;
    }
    std::optional<std::string> bytes = read_own_regular_file(folder, file_name.c_str(), max_record_bytes);
    if (!bytes) continue;
    for (const fs::path& path : recorded_paths(*bytes)) remove_leftover(path, owner->pid);
    ::unlinkat(folder, file_name.c_str(), 0);
  }
}

// Removes each path; answers those that stay.
std::multiset<fs::path> remove_all_of(const std::multiset<fs::path>& paths) {
  std::multiset<fs::path> left;
  for (const fs::path& path : paths) {
    if (!remove_scratch(path)) left.insert(path);
  }
  return left;
}

// The path as a record holds it; as given when the working folder cannot be told.
fs::path recorded_form(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

}  // namespace

ScratchPath::ScratchPath(fs::path path) {
  if (path.empty()) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (known.closing) return;
  path_ = std::move(path);
  recorded_ = recorded_form(path_);
  known.scratch.insert(recorded_);
  write_record(known);
}

Result<ScratchPath> ScratchPath::create(const std::function<Result<fs::path>()>& make, WrittenBy writers) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (known.closing) return fail(std::string(closing_text));
  Result<fs::path> made = make();
  if (!made) return fail(std::move(made.error()));
  ScratchPath scratch;
  scratch.path_ = std::move(*made);
  scratch.recorded_ = recorded_form(scratch.path_);
  scratch.held_ = writers == WrittenBy::this_process;
  if (scratch.held_) known.held.insert(scratch.recorded_);
  known.scratch.insert(scratch.recorded_);
  write_record(known);
  return scratch;
}

Result<ScratchPath> ScratchPath::create_folder(std::string pattern, WrittenBy writers) {
  return create(
      [&pattern]() -> Result<fs::path> {
        if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
        return fs::path(pattern);
      },
      writers);
}

ScratchPath::ScratchPath(ScratchPath&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())),
      recorded_(std::exchange(other.recorded_, fs::path())),
      held_(std::exchange(other.held_, false)) {}

ScratchPath& ScratchPath::operator=(ScratchPath&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::exchange(other.path_, fs::path());
    recorded_ = std::exchange(other.recorded_, fs::path());
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ScratchPath::~ScratchPath() { drop(); }

void ScratchPath::drop() {
  if (path_.empty()) return;
  Registry& known = registry();
  {
    std::lock_guard lock(known.mutex);
    if (auto found = known.scratch.find(recorded_); found != known.scratch.end()) {
      known.scratch.erase(found);
      write_record(known);
    }
    if (auto found = known.held.find(recorded_); held_ && found != known.held.end()) known.held.erase(found);
  }
  if (held_) known.let_go.notify_all();
  path_.clear();
  recorded_.clear();
  held_ = false;
}

bool closing() {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  return known.closing;
}

void remove_scratch_paths() {
  Registry& known = registry();
  std::multiset<fs::path> taken, held;
  {
    std::lock_guard lock(known.mutex);
    known.closing = true;
    taken = std::exchange(known.scratch, {});
    held = known.held;
  }
  // First all but the held folders, at once: the programs that wrote them have ended, a writer
  // in this process writes on through its descriptor into a file no longer there, and an export
  // still at work cannot finish onto its output while the close waits.
  std::multiset<fs::path> not_held;
  std::ranges::set_difference(taken, held, std::inserter(not_held, not_held.end()));
  std::multiset<fs::path> left = remove_all_of(not_held);
  {
    // The owners of held folders let them go once their writers have stopped; the folders are
    // removed here all the same, in case an owner's own removal failed.
    std::unique_lock lock(known.mutex);
    known.let_go.wait_for(lock, held_wait_limit, [&known] { return known.held.empty(); });
  }
  std::multiset<fs::path> held_taken;
  std::ranges::set_intersection(taken, held, std::inserter(held_taken, held_taken.end()));
  left.merge(remove_all_of(held_taken));
  std::lock_guard lock(known.mutex);
  known.scratch.merge(left);
  write_record(known);
}

fs::path scratch_record_folder() { return application_data_folder() / record_folder_name; }

void start_scratch_record(const fs::path& folder) {
  std::optional<Owner> self = this_process();
  if (!self) return;
  // The application's folder and its records folder are this program's own.
  Result<UniqueFd> records = open_own_folder(folder, 2);
  if (!records) return;
  sweep_records(records->get(), *self);
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.record_folder = std::move(*records);
  known.record_name = self->record_name();
  write_record(known);
}

bool remove_scratch(const fs::path& path) {
  if (path.empty() || holds_nul_byte(path.native())) return true;
  std::error_code error;
  fs::remove_all(path, error);
  if (error.value() != ENAMETOOLONG) return !error;
  // Too long a path for the system: the folder's path is shorter, and the name is looked up in it.
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT;
  const bool removed = ::unlinkat(folder, path.filename().c_str(), 0) == 0 || errno == ENOENT;
  ::close(folder);
  return removed;
}

}  // namespace core
