#include "tools/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/os_error.h"
#include "tools/running_work.h"

extern char** environ;

namespace process {

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec: only what the child places on 0, 1 or 2 stays open in the program.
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

// The descriptor the child puts on 0, 1 or 2: an end of a new pipe (the parent keeps the
// other end), "/dev/null", or -1 to keep what this process has there.
struct StreamPlan {
  UniqueFd parent_end;
  UniqueFd child_end;
};

Result<StreamPlan> plan_stream(Stream mode, int target) {
  if (mode == Stream::inherit) return StreamPlan{};
  if (mode == Stream::empty) {
    int fd = ::open("/dev/null", (target == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return fail(core::os_error_text(errno));
    return StreamPlan{UniqueFd(), UniqueFd(fd)};
  }
  auto pipe = make_pipe();
  if (!pipe) return fail(pipe.error());
  if (target == STDIN_FILENO) return StreamPlan{std::move(pipe->write_end), std::move(pipe->read_end)};
  return StreamPlan{std::move(pipe->read_end), std::move(pipe->write_end)};
}

// The file execve() is given: a program name with a "/" as it is, a bare name searched on PATH
// as execvp() would. The error is the errno of the search.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  int error = ENOENT;
  for (;;) {
    size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    std::string candidate = folder.empty() ? program : std::string(folder) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) return std::unexpected(error);
    folders.remove_prefix(colon + 1);
  }
}

// Runs in the child between fork and exec, so only async-signal-safe calls. The child asks the
// kernel for SIGKILL when the thread that started it ends (on Linux), so it cannot outlive the
// application even when the application is killed; if the parent died before the request took
// hold, the child ends at once. It starts with no blocked signals and the default SIGPIPE action,
// and inherits no descriptor beyond 0, 1 and 2. On a failed exec it writes errno to `report`.
[[noreturn]] void become_program(pid_t parent, const std::array<int, 3>& streams, int report, const char* file,
                                 char* const* argv) {
#if defined(__linux__)
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
#else
  (void)parent;
#endif
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);

  std::array<int, 3> sources = streams;
  // A source that sits on 0, 1 or 2 itself could be overwritten by another stream's dup2.
  for (int& fd : sources)
    if (fd >= 0 && fd <= STDERR_FILENO) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) {
      int error = errno;
      (void)!::write(report, &error, sizeof error);
      ::_exit(127);
    }
  }
  if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);

  ::execve(file, argv, environ);
  int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits, without reaping, until the child has ended (or only looks, with `block` false); true
// once it has. The owner then forgets it in the registry and reaps it.
Result<bool> await_end(pid_t pid, bool block) {
  siginfo_t info{};
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) < 0) {
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
  return info.si_pid == pid;
}

}  // namespace

Result<Child> spawn(const SpawnSpec& launch) {
  // The C strings below would end at a NUL byte and start another program than the one checked
  // ("/tmp/x\0/ffmpeg" passes an allow-list by its file name).
  auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (has_nul(launch.program) || std::ranges::any_of(launch.args, has_nul)) return fail("nul byte found in provided data");

  auto file = resolve_program(launch.program);
  if (!file) return fail(core::os_error_text(file.error()));
  std::array<StreamPlan, 3> streams;
  const std::array<Stream, 3> modes = {launch.stdin_mode, launch.stdout_mode, launch.stderr_mode};
  for (int target = 0; target < 3; ++target) {
    auto planned = plan_stream(modes[target], target);
    if (!planned) return fail(planned.error());
    streams[target] = std::move(*planned);
  }
  auto report = make_pipe();
  if (!report) return fail(report.error());

  std::vector<char*> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::array<int, 3> child_fds = {streams[0].child_end.get(), streams[1].child_end.get(),
                                        streams[2].child_end.get()};

  const pid_t parent = ::getpid();
  auto started = running_work::record_start([&]() -> Result<pid_t> {
    pid_t pid = ::fork();
    if (pid < 0) return fail(core::os_error_text(errno));
    if (pid == 0) become_program(parent, child_fds, report->write_end.get(), file->c_str(), argv.data());
    return pid;
  });
  if (!started) return fail(started.error());

  Child child;
  child.pid_ = *started;
  for (StreamPlan& stream : streams) stream.child_end.reset();
  report->write_end.reset();
  // The report pipe closes on exec: end of file means the program is running.
  int exec_error = 0;
  ssize_t count = 0;
  do {
    count = ::read(report->read_end.get(), &exec_error, sizeof exec_error);
  } while (count < 0 && errno == EINTR);
  if (count == static_cast<ssize_t>(sizeof exec_error)) {
    (void)child.wait();
    return fail(core::os_error_text(exec_error));
  }
  child.stdin_ = std::move(streams[0].parent_end);
  child.stdout_ = std::move(streams[1].parent_end);
  child.stderr_ = std::move(streams[2].parent_end);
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
  auto ended = try_wait_for(true);
  if (!ended) return fail(ended.error());
  return **ended;
}

Result<std::optional<int>> Child::try_wait() { return try_wait_for(false); }

Result<std::optional<int>> Child::try_wait_for(bool block) {
  if (reaped_) return code_;
  if (pid_ <= 0) return fail(core::os_error_text(ECHILD));
  auto ended = await_end(pid_, block);
  if (!ended) return fail(ended.error());
  if (!*ended) return std::optional<int>();
  running_work::forget(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return fail(core::os_error_text(errno));
  }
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
