// The stabilizer checks of the video export screen run on the window's thread: a program that
// never answers them holds the window only until their time limit, and then counts as missing.

#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/invocation.h"
#include "shell_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using shell_testing::pump_until;
using shell_testing::run_program;
using shell_testing::ShellWindow;

TEST_F(ShellWindow, ChecksOfProgramsThatNeverAnswerLeaveTheWindowTakingKeys) {
  testing_support::TempDir tools;
  // A gyroflow (this machine has none) that never answers, and the real ffmpeg behind a wrapper
  // that starts it ten minutes late, as from a stalled network folder (one process throughout,
  // so that the kill at the time limit leaves nothing behind). Each says when it has started.
  // Only gyroflow is on the PATH: the page looks for its media tools there too.
  testing_support::write_script(tools / "path/gyroflow", "#!/bin/sh\ntouch \"$0.started\"\nexec sleep 600\n");
  testing_support::write_script(tools / "ffmpeg",
                                "#!/usr/bin/perl\nopen(my $started, '>', \"$0.started\");\nclose($started);\n"
                                "sleep(600);\nexec('/usr/bin/ffmpeg', @ARGV);\n");
  testing_support::ScopedEnv path("PATH", (tools / "path").string() + ":" + std::getenv("PATH"));
  open(commands::handle_invocation);
  run_program({"xdotool", "windowactivate", "--sync", x_window_id()});
  page("window.keys = []; addEventListener('keydown', (event) => keys.push(event.key)); return null;");
  run_program({"xdotool", "key", "a"});
  ASSERT_TRUE(pump_until([&] { return page("return keys.length;") == 1; })) << "a key never reached the page";

  // A key pressed while each check waits for its program.
  std::thread typist([&tools] {
    for (const auto& [name, key] : {std::pair{"path/gyroflow", "b"}, std::pair{"ffmpeg", "c"}}) {
      if (!testing_support::wait_for_file(tools / (std::string(name) + ".started"), shell_testing::kPatience)) {
        ADD_FAILURE() << name << " was never started";
        return;
      }
      run_program({"xdotool", "key", key});
    }
  });
  const auto checks = page(fmt::format(R"(
    return await Promise.all([__SOLVANE__.invoke('get_gyroflow_status'),
                              __SOLVANE__.invoke('ffmpeg_supports_vidstab', {{ ffmpegPath: '{}' }})]);)",
                                       (tools / "ffmpeg").string()));
  typist.join();
  EXPECT_TRUE(pump_until([&] { return page("return keys.length;") == 3; }))
      << "the keys pressed during the checks never reached the page";
  EXPECT_EQ(page("return keys;"), nlohmann::json({"a", "b", "c"}));

  const auto gyroflow = (tools / "path/gyroflow").string();
  EXPECT_EQ(checks, nlohmann::json::array(
                        {{{"installed", false},
                          {"binaryPath", gyroflow},
                          {"version", nullptr},
                          {"detail", gyroflow + " — no respondió a --version en 10 s; no disponible"}},
                         false}));
}

}  // namespace
