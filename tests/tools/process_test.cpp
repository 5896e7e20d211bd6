/*
 * Tests the process layer, which starts programs without a shell. run_captured spawns a child,
 * drains stdout and stderr as raw bytes, waits, and reports the exit code, a timeout flag and both
 * outputs, or an error string when the start itself fails. spawn returns a Child whose pipes are
 * taken out one by one; a Child dropped while still running is killed and reaped. LineReader
 * splits a descriptor's bytes into lines. The shell helper lets cases script exit codes, signals
 * and output.
 */
#include "tools/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Builds a SpawnSpec for "sh -c script". The whole script is one argument, so the shell interprets
// it rather than spawn.
process::SpawnSpec shell(std::string script) { return {"sh", {"-c", std::move(script)}}; }

TEST(RunCaptured, ReportsExitCodeOrMinusOneForASignal) {
  struct Case {
    std::string script;
    int code;
  };
  // A normal exit reports its status unchanged, up to 255. Death by any signal reports -1 rather
  // than the signal number, and timed_out stays false because no limit was given.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -9 $$", -1},
      {"kill -TERM $$", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto outcome = process::run_captured(shell(c.script));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_FALSE(outcome->timed_out);
  }
}

TEST(RunCaptured, FindsBareNamesOnPathAndKeepsArgumentsApart) {
  // The bare name printf is found through PATH. Each argument reaches the program as a single item
  // with no expansion, so the space, $HOME, ; and * all come back literally.
  auto outcome = process::run_captured({"printf", {"%s|%s", "two words", "$HOME;*"}});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->out, "two words|$HOME;*");
  EXPECT_EQ(outcome->err, "");
}

TEST(RunCaptured, ReturnsRawBytes) {
  // Neither stream is checked or converted as text; each is kept exactly as the program wrote it,
  // whatever the byte values.
  auto outcome = process::run_captured(shell("printf 'a\\377\\376b'; printf '\\300' >&2"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->out, "a\xff\xfe" "b");
  EXPECT_EQ(outcome->err, "\xc0");
}

TEST(RunCaptured, DrainsBothStreamsWhileTheProgramWritesMuchToEach) {
  // Far more than a pipe holds, stderr first: reading stdout alone to its end would hang.
  auto outcome = process::run_captured(
      shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->out.size(), 2000000u);
  // The sizes show nothing was dropped: the two stderr writes add up to 4000000 bytes around
  // stdout's 2000000.
  EXPECT_EQ(outcome->err.size(), 4000000u);
}

TEST(RunCaptured, GivesTheChildAnEmptyStandardInput) {
  // With no stdin mode set, the child reads an empty input, so cat ends at once instead of
  // waiting.
  auto outcome = process::run_captured({"cat", {}});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->out, "");
  // readlink on the child's own descriptor 0 shows that the empty input is /dev/null.
  auto target = process::run_captured({"readlink", {"/proc/self/fd/0"}});
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->out, "/dev/null\n");
}

TEST(RunCaptured, LetsNoStrayDescriptorReachTheChild) {
  int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 3);
  // The child checks through /proc whether that descriptor number exists in its own table. A
  // descriptor inherited from the test would print "leaked".
  std::string probe = "test -e /proc/self/fd/" + std::to_string(inheritable) + " && echo leaked || echo clean";
  auto outcome = process::run_captured(shell(probe));
  ::close(inheritable);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->out, "clean\n");
}

TEST(RunCaptured, DiscardsOutputsThatAreNotPiped) {
  process::SpawnSpec launch = shell("echo out; echo err >&2");
  // With both outputs set to Stream::empty nothing is captured. out and err stay empty even though
  // the script writes to both.
  launch.stdout_mode = process::Stream::empty;
  launch.stderr_mode = process::Stream::empty;
  auto outcome = process::run_captured(launch);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->out, "");
  EXPECT_EQ(outcome->err, "");
}

TEST(RunCaptured, KillsAProgramThatRunsPastItsTimeLimit) {
  struct Case {
    std::string script;
  };
  // Both scripts must hit the limit. The first keeps its outputs open, while the second closes
  // them and keeps running, so the timeout cannot depend on the outputs reaching their end.
  const Case cases[] = {
      {"echo started; exec sleep 600"},         // outputs stay open
      {"exec sleep 600 >/dev/null 2>&1"},       // outputs closed, process still running
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto started = std::chrono::steady_clock::now();
    // A run past its limit still returns an outcome rather than an error, with timed_out set and
    // code -1 as for any killed program.
    auto outcome = process::run_captured(shell(c.script), std::chrono::milliseconds(200));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_EQ(outcome->code, -1);
    // Killed, not waited out: far below the program's own 600 s even on a crowded machine.
    EXPECT_LT(elapsed, std::chrono::seconds(120));
  }
}

TEST(RunCaptured, AProgramWithinItsTimeLimitEndsNormally) {
  auto outcome = process::run_captured(shell("echo done"), std::chrono::seconds(30));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->out, "done\n");
}

TEST(Spawn, ReportsTheSystemTextForAFailedStart) {
  testing_support::TempDir dir;
  auto not_executable = testing_support::write_file(dir / "ffmpeg", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string error;
  };
  // A failed start reports the system's error text followed by "(os error N)", and spawn and
  // run_captured give the same text. A missing path and a bare name not found on PATH give 2; a
  // file without execute permission gives 13.
  const Case cases[] = {
      {"/nowhere/ffmpeg", "No such file or directory (os error 2)"},
      {"solvane-no-such-program-on-path", "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto child = process::spawn({c.program, {"-version"}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.error);
    auto outcome = process::run_captured({c.program, {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(Spawn, RefusesANulByteInsteadOfStartingAnotherProgram) {
  using namespace std::string_literals;
  // A NUL inside the program or an argument is refused before starting. Passed on, it would cut
  // the C string short and name a different program or argument.
  EXPECT_EQ(process::spawn({"/bin/echo\0/ffmpeg"s, {}}).error(), "nul byte found in provided data");
  EXPECT_EQ(process::run_captured({"echo", {"a\0b"s}}).error(), "nul byte found in provided data");
}

TEST(Child, KilledAndReapedWhenDroppedBeforeTheWait) {
  pid_t pid = -1;
  {
    auto child = process::spawn({"sleep", {"30"}});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    // try_wait returning an empty optional shows the child is still running when it goes out of
    // scope at the end of the block.
    auto running = child->try_wait();
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(running->has_value());
  }
  // Reaped: the pid no longer names a process, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Child, KillEndsTheProcessWithMinusOne) {
  auto child = process::spawn({"sleep", {"30"}});
  ASSERT_TRUE(child) << child.error();
  // After kill, wait reports -1 for the signal death. A second kill and wait once the process has
  // ended repeat the same -1 without an error.
  child->kill();
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, -1);
  child->kill();  // harmless after the end
  auto again = child->wait();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, -1);
}

TEST(Child, PipedStandardInputReachesTheProgram) {
  process::SpawnSpec launch{"cat", {}};
  // stdin becomes a pipe only when asked for, and take_stdin moves its write end out of the Child.
  launch.stdin_mode = process::Stream::pipe;
  auto child = process::spawn(launch);
  ASSERT_TRUE(child) << child.error();
  {
    // The write end closes when this block ends, which gives cat the end of its input. Without
    // that, read_to_end below would never return.
    process::UniqueFd input = child->take_stdin();
    ASSERT_TRUE(input);
    ASSERT_EQ(::write(input.get(), "hola\n", 5), 5);
  }
  process::UniqueFd output = child->take_stdout();
  // The output is read to its end before wait is called.
  auto text = process::read_to_end(output.get());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hola\n");
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST(LineReader, SplitsLinesDropsCarriageReturnsAndKeepsAnUnterminatedLastLine) {
  std::string long_line(20000, 'x');
  // Lines end at \n, and a \r just before \n is dropped. A lone \r inside a line stays, an empty
  // line is kept, the 20000-byte line arrives whole, and text after the last \n becomes a final
  // line.
  std::string input = "a\r\nb\n\n" + long_line + "\nmid\rdle\nlast";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  process::UniqueFd read_end(fds[0]);
  {
    // The write end closes at the end of this block, so the reader meets end of file right after
    // the last byte.
    process::UniqueFd write_end(fds[1]);
    ASSERT_EQ(::write(write_end.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  process::LineReader reader(read_end.get());
  std::vector<std::string> lines;
  for (;;) {
    // next gives an error, an empty optional at end of file, or the next line; only the empty
    // optional ends the loop here.
    auto line = reader.next();
    ASSERT_TRUE(line) << line.error();
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", long_line, "mid\rdle", "last"}));
}

TEST(LineReader, ReadsAChildsOutputLineByLine) {
  auto child = process::spawn(shell("printf 'uno\\ndos\\n'"));
  ASSERT_TRUE(child) << child.error();
  process::UniqueFd output = child->take_stdout();
  process::LineReader reader(output.get());
  std::vector<std::string> lines;
  // This loop also stops on an error result, because the while condition tests the expected value
  // itself.
  while (auto line = reader.next()) {
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos"}));
  auto code = child->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
