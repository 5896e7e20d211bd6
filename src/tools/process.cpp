#include "tools/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "core/os_error.h"

extern char** environ;

namespace process {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec: only the end that a file action places on 0, 1 or 2 reaches the child.
Result<Pipe> make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return fail(core::os_error_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(core::os_error_text(errno));
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A posix_spawn settings object, initialised and destroyed with its own pair of calls.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnSetting {
 public:
  SpawnSetting() { init(&setting_); }
  ~SpawnSetting() { destroy(&setting_); }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;
  T* get() { return &setting_; }

 private:
  T setting_;
};

using FileActions = SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Connects the child's descriptor `target` (0, 1 or 2) as `mode` asks. For a pipe, the parent's
// end is returned; the child's end stays open in `child_ends` until the spawn has happened.
Result<UniqueFd> connect_stream(Stream mode, int target, FileActions& actions,
                                std::vector<UniqueFd>& child_ends) {
  if (mode == Stream::inherit) return UniqueFd();
  if (mode == Stream::empty) {
    int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    int error = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", flags, 0);
    if (error != 0) return fail(core::os_error_text(error));
    return UniqueFd();
  }
  auto pipe = make_pipe();
  if (!pipe) return fail(pipe.error());
  bool child_reads = target == STDIN_FILENO;
  UniqueFd& child_end = child_reads ? pipe->read_end : pipe->write_end;
  int error = posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
  if (error != 0) return fail(core::os_error_text(error));
  child_ends.push_back(std::move(child_end));
  return std::move(child_reads ? pipe->write_end : pipe->read_end);
}

// The child starts with no blocked signals and the default SIGPIPE action, whatever this
// process has set up for itself; on Linux it also inherits no descriptor beyond 0, 1 and 2.
Result<void> prepare_clean_start(FileActions& actions, SpawnAttributes& attributes) {
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  (void)actions;
#else
  int close_error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (close_error != 0) return fail(core::os_error_text(close_error));
#endif
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &pipe_signal);
  int error = posix_spawnattr_setflags(attributes.get(), flags);
  if (error != 0) return fail(core::os_error_text(error));
  return {};
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Result<Child> spawn(const SpawnSpec& launch) {
  // The C strings below would end at a NUL byte and start another program than the one checked
  // ("/tmp/x\0/ffmpeg" passes an allow-list by its file name).
  auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(launch.program) || std::ranges::any_of(launch.args, has_nul)) return fail("nul byte found in provided data");

  FileActions actions;
  SpawnAttributes attributes;
  std::vector<UniqueFd> child_ends;
  auto stdin_end = connect_stream(launch.stdin_mode, STDIN_FILENO, actions, child_ends);
  if (!stdin_end) return fail(stdin_end.error());
  auto stdout_end = connect_stream(launch.stdout_mode, STDOUT_FILENO, actions, child_ends);
  if (!stdout_end) return fail(stdout_end.error());
  auto stderr_end = connect_stream(launch.stderr_mode, STDERR_FILENO, actions, child_ends);
  if (!stderr_end) return fail(stderr_end.error());
  if (auto clean = prepare_clean_start(actions, attributes); !clean) return fail(clean.error());

  std::vector<char*> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int error = posix_spawnp(&pid, launch.program.c_str(), actions.get(), attributes.get(), argv.data(),
                           environ);
  if (error != 0) return fail(core::os_error_text(error));

  Child child;
  child.pid_ = pid;
  child.stdin_ = std::move(*stdin_end);
  child.stdout_ = std::move(*stdout_end);
  child.stderr_ = std::move(*stderr_end);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      code_(other.code_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child retired(std::move(*this));  // ends the process this object held, if any
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    code_ = other.code_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0 || reaped_) return;
  kill();
  (void)wait();
}

UniqueFd Child::take_stdin() { return std::move(stdin_); }
UniqueFd Child::take_stdout() { return std::move(stdout_); }
UniqueFd Child::take_stderr() { return std::move(stderr_); }

Result<int> Child::wait() {
  if (reaped_) return code_;
  if (pid_ <= 0) return fail(core::os_error_text(ECHILD));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
  reaped_ = true;
  code_ = exit_code_of(status);
  return code_;
}

Result<std::optional<int>> Child::try_wait() {
  if (reaped_) return code_;
  if (pid_ <= 0) return fail(core::os_error_text(ECHILD));
  int status = 0;
  pid_t ended = 0;
  do {
    ended = ::waitpid(pid_, &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return fail(core::os_error_text(errno));
  if (ended == 0) return std::optional<int>();
  reaped_ = true;
  code_ = exit_code_of(status);
  return code_;
}

void Child::kill() {
  // Never signal a reaped pid: the number may already belong to another process.
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline for poll(), rounded up; -1 waits without end.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Appends what is ready on `fd` to `sink`; false once the stream has ended.
Result<bool> read_available(int fd, std::string& sink) {
  std::array<char, 65536> chunk;
  ssize_t count = ::read(fd, chunk.data(), chunk.size());
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    return fail(core::os_error_text(errno));
  }
  sink.append(chunk.data(), static_cast<size_t>(count));
  return count > 0;
}

// Reads both pipes as data arrives on either, so neither can fill up while the other is read.
// False when the deadline came first.
Result<bool> drain_outputs(UniqueFd out, UniqueFd err, RunOutcome& outcome,
                           std::optional<Clock::time_point> deadline) {
  std::array<UniqueFd*, 2> fds{&out, &err};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  while (out || err) {
    std::array<pollfd, 2> watched{};
    for (size_t i = 0; i < 2; ++i) watched[i] = {fds[i]->get(), POLLIN, 0};  // fd -1 is skipped
    int ready = ::poll(watched.data(), watched.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    if (ready == 0) return false;
    for (size_t i = 0; i < 2; ++i) {
      if (watched[i].revents == 0) continue;
      auto open = read_available(fds[i]->get(), *sinks[i]);
      if (!open) return fail(open.error());
      if (!*open) fds[i]->reset();
    }
  }
  return true;
}

// Waits for the end of a process whose outputs have closed; false when the deadline came first.
Result<bool> wait_until(Child& child, Clock::time_point deadline) {
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) return fail(ended.error());
    if (*ended) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
  }
}

}  // namespace

Result<RunOutcome> run_captured(const SpawnSpec& launch, std::optional<std::chrono::milliseconds> time_limit) {
  auto child = spawn(launch);
  if (!child) return fail(child.error());
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;

  RunOutcome outcome;
  auto drained = drain_outputs(child->take_stdout(), child->take_stderr(), outcome, deadline);
  if (!drained) return fail(drained.error());
  bool in_time = *drained;
  if (in_time && deadline) {
    auto ended = wait_until(*child, *deadline);
    if (!ended) return fail(ended.error());
    in_time = *ended;
  }
  if (!in_time) {
    child->kill();
    outcome.timed_out = true;
  }
  auto code = child->wait();
  if (!code) return fail(code.error());
  outcome.code = *code;
  return outcome;
}

Result<std::optional<std::string>> LineReader::next() {
  size_t search_from = start_;
  for (;;) {
    size_t newline = buffer_.find('\n', search_from);
    if (newline != std::string::npos) {
      size_t end = newline;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      std::string line = buffer_.substr(start_, end - start_);
      start_ = newline + 1;
      return line;
    }
    if (at_end_) {
      if (start_ == buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return line;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    search_from = buffer_.size();
    std::array<char, 8192> chunk;
    ssize_t count = ::read(fd_, chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(core::os_error_text(errno));
    }
    if (count == 0) at_end_ = true;
    buffer_.append(chunk.data(), static_cast<size_t>(count));
  }
}

Result<std::string> read_to_end(int fd) {
  std::string contents;
  for (;;) {
    auto open = read_available(fd, contents);
    if (!open) return fail(open.error());
    if (!*open) return contents;
  }
}

}  // namespace process
