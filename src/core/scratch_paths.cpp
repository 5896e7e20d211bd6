#include "core/scratch_paths.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app_identity.h"
#include "core/files.h"
#include "core/os_error.h"

namespace fs = std::filesystem;

namespace core {
namespace {

constexpr std::string_view record_folder_name = "temporaries";
constexpr std::string_view unfinished_suffix = ".new";  // a record being rewritten

// A process as the records name it: the boot it runs in, its id, and its start time in clock
// ticks after that boot.
struct Owner {
  std::string boot;
  pid_t pid = 0;
  unsigned long long start = 0;

  bool operator==(const Owner&) const = default;
  std::string record_name() const { return fmt::format("{}-{}-{}", boot, pid, start); }
};

struct Registry {
  std::mutex mutex;
  bool closing = false;
  std::multiset<fs::path> scratch;  // a path may be recorded by more than one owner
  fs::path record_file;             // empty until start_scratch_record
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

std::optional<Owner> this_process() {
  std::optional<std::string> boot = current_boot();
  if (!boot) return std::nullopt;
  const pid_t pid = ::getpid();
  std::optional<ProcessState> state = process_state(pid);
  if (!state) return std::nullopt;
  return Owner{*boot, pid, state->start};
}

// "{boot}-{pid}-{start}"; the boot id holds dashes of its own.
std::optional<Owner> parse_owner(std::string_view name) {
  const size_t start_dash = name.rfind('-');
  if (start_dash == std::string_view::npos || start_dash == 0) return std::nullopt;
  const size_t pid_dash = name.rfind('-', start_dash - 1);
  if (pid_dash == std::string_view::npos || pid_dash == 0) return std::nullopt;
  auto pid = whole_number<pid_t>(name.substr(pid_dash + 1, start_dash - pid_dash - 1));
  auto start = whole_number<unsigned long long>(name.substr(start_dash + 1));
  if (!pid || !start || *pid <= 0) return std::nullopt;
  return Owner{std::string(name.substr(0, pid_dash)), *pid, *start};
}

// Still running in this boot, under the same start time; a zombie runs no more.
bool is_running(const Owner& owner, std::string_view boot) {
  if (owner.boot != boot) return false;
  std::optional<ProcessState> state = process_state(owner.pid);
  return state && state->start == owner.start && state->state != 'Z' && state->state != 'X';
}

// The record holds the paths one after the other, each ended by a NUL byte (the one byte no
// path holds). It is written beside and renamed into place, so a reader never sees half of it.
void write_record(const Registry& known) {
  if (known.record_file.empty()) return;
  if (known.scratch.empty()) {
    ::unlink(known.record_file.c_str());
    return;
  }
  std::string bytes;
  for (const fs::path& path : known.scratch) {
    bytes += path.native();
    bytes += '\0';
  }
  const std::string unfinished = known.record_file.native() + std::string(unfinished_suffix);
  const int descriptor = ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  if (!written || ::rename(unfinished.c_str(), known.record_file.c_str()) != 0) ::unlink(unfinished.c_str());
}

std::vector<fs::path> recorded_paths(const fs::path& record) {
  std::vector<fs::path> paths;
  std::optional<std::string> bytes = read_small_file(record);
  if (!bytes) return paths;
  std::string_view rest = *bytes;
  // A path counts only with its ending NUL byte.
  for (size_t end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
    if (end > 0) paths.emplace_back(std::string(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return paths;
}

void sweep_records(const fs::path& folder, const Owner& self) {
  std::vector<fs::path> records;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    records.push_back(entries->path());
  }
  for (const fs::path& record : records) {
    const std::string file_name = record.filename().native();
    std::string_view name = file_name;
    const bool unfinished = name.ends_with(unfinished_suffix);
    if (unfinished) name.remove_suffix(unfinished_suffix.size());
    std::optional<Owner> owner = parse_owner(name);
    if (!owner || *owner == self || is_running(*owner, self.boot)) continue;
    // A record being rewritten when its process ended: the finished record beside it counts.
    if (!unfinished) {
      for (const fs::path& path : recorded_paths(record)) remove_scratch(path);
    }
    ::unlink(record.c_str());
  }
}

}  // namespace

ScratchPath::ScratchPath(fs::path path) {
  if (path.empty()) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (known.closing) return;
  path_ = std::move(path);
  known.scratch.insert(path_);
  write_record(known);
}

Result<ScratchPath> ScratchPath::create(const std::function<Result<fs::path>()>& make) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (known.closing) return fail(std::string(closing_text));
  Result<fs::path> made = make();
  if (!made) return fail(std::move(made.error()));
  ScratchPath scratch;
  scratch.path_ = std::move(*made);
  known.scratch.insert(scratch.path_);
  write_record(known);
  return scratch;
}

Result<ScratchPath> ScratchPath::create_folder(std::string pattern) {
  return create([&pattern]() -> Result<fs::path> {
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    return fs::path(pattern);
  });
}

ScratchPath::ScratchPath(ScratchPath&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}

ScratchPath& ScratchPath::operator=(ScratchPath&& other) noexcept {
  if (this != &other) {
    drop();
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

ScratchPath::~ScratchPath() { drop(); }

void ScratchPath::drop() {
  if (path_.empty()) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  if (auto found = known.scratch.find(path_); found != known.scratch.end()) {
    known.scratch.erase(found);
    write_record(known);
  }
  path_.clear();
}

void remove_scratch_paths() {
  Registry& known = registry();
  std::multiset<fs::path> taken;
  {
    std::lock_guard lock(known.mutex);
    known.closing = true;
    taken = std::exchange(known.scratch, {});
  }
  std::multiset<fs::path> left;
  for (const fs::path& path : taken) {
    if (!remove_scratch(path)) left.insert(path);
  }
  std::lock_guard lock(known.mutex);
  known.scratch.merge(left);
  write_record(known);
}

fs::path scratch_record_folder() {
  return fs::path(g_get_user_data_dir()) / application_identifier / record_folder_name;
}

void start_scratch_record(const fs::path& folder) {
  std::optional<Owner> self = this_process();
  if (!self) return;
  sweep_records(folder, *self);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return;
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  known.record_file = folder / self->record_name();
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
