#pragma once
// Starting external programs: an explicit argument list, never a shell. Every part of the
// native side that starts a program goes through here.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace process {

// What a child's standard stream is connected to. `empty` for standard input means reads see
// end of file at once; for an output it means discarded.
enum class Stream { empty, inherit, pipe };

struct SpawnSpec {
  std::string program;            // started as given; a bare name is looked up on PATH
  std::vector<std::string> args;  // one argument per element, in order
  Stream stdin_mode = Stream::empty;
  Stream stdout_mode = Stream::pipe;
  Stream stderr_mode = Stream::pipe;
};

using UniqueFd = core::UniqueFd;

// A started program. Move-only; a child destroyed before it was waited for is killed and reaped,
// so no path leaves a zombie or a stray process behind.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the piped streams; each can be taken once.
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Waits for the end: the exit code, or -1 when a signal ended the process.
  [[nodiscard]] Result<int> wait();
  // The exit code (or -1) when the process has already ended, nothing while it runs.
  [[nodiscard]] Result<std::optional<int>> try_wait();
  // Sends SIGKILL; harmless when the process has already ended.
  void kill();

 private:
  [[nodiscard]] Result<std::optional<int>> try_wait_for(bool block);
  friend Result<Child> spawn(const SpawnSpec& launch);
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;  // valid once reaped
  UniqueFd stdin_, stdout_, stderr_;
};

// The error is the operating system's text for the failed start ("No such file or directory (os error 2)"),
// or "nul byte found in provided data" when the program or an argument holds a NUL byte, or
// "the application is closing" once running_work::end_running_work has begun. The child is
// recorded in running_work until it is reaped, and on Linux it is killed by the kernel when the
// thread that started it ends: start a child on the thread that waits for it.
[[nodiscard]] Result<Child> spawn(const SpawnSpec& launch);

struct RunOutcome {
  int code = 0;     // exit code, or -1 when a signal ended the process
  std::string out;  // raw bytes
  std::string err;  // raw bytes
  bool timed_out = false;
};

// Runs the program to its end with both outputs captured, drained concurrently so a program
// that writes much to both never blocks. With a time limit the child is killed when it runs
// past it (code -1, timed_out true). Outputs not piped in `launch` come back empty.
[[nodiscard]] Result<RunOutcome> run_captured(const SpawnSpec& launch,
                                              std::optional<std::chrono::milliseconds> time_limit = {});

// Reads a pipe line by line through an 8,192-byte buffer. A line ends at "\n", a "\r" right
// before it is dropped, and the last line needs no "\n". Lines are raw bytes.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, nothing at the end of the stream, or the system's error text.
  [[nodiscard]] Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool at_end_ = false;
};

// Reads everything up to the end of the stream.
[[nodiscard]] Result<std::string> read_to_end(int fd);

}  // namespace process
