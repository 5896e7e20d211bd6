// Several instances of the application (build/solvane-tools, on the private display of
// with_display.sh) at once, whose pages send bursts of requests: first a burst every two seconds,
// then bursts with 11 to 14 s without any message between them, longer than WebKit keeps its
// script context for the bridge's messages, and a long export whose answer comes after such a
// silence. Every answer is checked in the page, and every instance must end on its own with
// status 0: a bridge that answered with script values of the wrong context died inside
// JavaScriptCore here, in most windows within the first minute.

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWindows = 4;
constexpr int kFastBursts = 30;  // one every 2 s
constexpr int kSlowBursts = 8;   // each followed by 11 to 14 s of silence
constexpr int kBurstRequests = 21;
constexpr int kStoredValues = 10;

// The page's part: the requests, the silences and the checks of the answers, byte for byte. It
// returns how many answers were right, the wrong ones, and how late the export answers came.
constexpr std::string_view kPageScript = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
let lastSent = 0;
const invoke = (cmd, args) => {
  lastSent = Date.now();
  return __SOLVANE__.invoke(cmd, args);
};
let right = 0;
const wrong = [];
const expect = async (what, promise, expected) => {
  const got = JSON.stringify(await promise.then((value) => ({ value }), (error) => ({ error })));
  if (got === JSON.stringify(expected)) right++;
  else wrong.push(what + ": " + got.slice(0, 300));
};
// Values of many shapes and sizes: long texts with characters of every width and escapes, and
// objects of hundreds of keys (in byte order, as the native side keeps them).
const value = (i) =>
  i % 2
    ? 'ñ€𝄞"\\\n\u2028'.repeat(200 + i * 331)
    : Object.fromEntries(Array.from({ length: 100 + i * 60 }, (_, j) =>
        ["key " + i + "." + String(j).padStart(4, "0"), j % 3 ? j / 7 : [j, "v" + j, null, true]]));
const store = { path: "bursts.json" };
for (let i = 0; i < config.storedValues; ++i)
  await expect("set " + i, invoke("plugin:store|set", { ...store, key: "k" + i, value: value(i) }), { value: null });

const burst = (round) => {
  const checks = [];
  for (let i = 0; i < config.burstRequests - 1; ++i) {
    if (i % 2 === 0) {
      const key = i / 2;
      checks.push(expect("get " + key, invoke("plugin:store|get", { ...store, key: "k" + key }), { value: value(key) }));
    } else {
      const name = "clip " + round + "-" + i + " " + "é".repeat(i * 40) + ".mov";
      checks.push(expect("join " + i, invoke("plugin:path|join", { paths: ["/videos/a b", name] }),
                         { value: "/videos/a b/" + name }));
    }
  }
  checks.push(expect("unknown", invoke("no_such_command"), { error: "Command no_such_command not found" }));
  return Promise.all(checks);
};

for (let round = 0; round < config.fastBursts; ++round) {
  await burst(round);
  await wait(2000);
}

// The export answers once its run ends, after one or more silences.
let exporting = null;
let exports = 0;
let lastBurst = 0;
const late = { afterSilence: 0, afterLaterBurst: 0 };
for (let cycle = 0; cycle < config.slowBursts; ++cycle) {
  lastBurst = Date.now();
  const answers = burst(1000 + cycle);
  if (!exporting) {
    const output = config.outputs + "/cycle-" + cycle + ".mp3";
    const started = Date.now();
    const args = { ffmpegPath: "/usr/bin/ffmpeg", ffprobePath: "/usr/bin/ffprobe", inputPath: config.input,
                   outputPath: output, audioBitrateKbps: 64 };
    const answer = invoke("export_mp3", { args }).finally(() => {
      if (Date.now() - lastSent > 10000) late.afterSilence++;
      if (lastBurst > started) late.afterLaterBurst++;
    });
    exports++;
    exporting = expect("export " + cycle, answer, { value: output }).then(() => { exporting = null; });
  }
  await answers;
  await wait(11000 + Math.random() * 3000);
}
await exporting;
return { right, wrong, exports, late };
)js";

std::string page_script(const fs::path& input, const fs::path& outputs) {
  const nlohmann::json config = {{"input", input.string()},       {"outputs", outputs.string()},
                                 {"fastBursts", kFastBursts},     {"slowBursts", kSlowBursts},
                                 {"burstRequests", kBurstRequests}, {"storedValues", kStoredValues}};
  return fmt::format("const config = {};\n{}", config.dump(), kPageScript);
}

TEST(BridgeUnderBursts, EveryWindowAnswersThroughSilencesAndLateAnswers) {
  testing_support::TempDir work;
  // Half an hour of sound: its export to MP3 takes longer than a silence.
  const fs::path input = work / "long.flac";
  testing_support::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=330:duration=1800", "-ac", "1", "-ar", "44100", input.string()});

  std::vector<Result<process::RunOutcome>> runs(kWindows, Result<process::RunOutcome>(fail("not run")));
  std::vector<std::thread> windows;
  for (int n = 0; n < kWindows; ++n) {
    const fs::path own = work / fmt::format("window-{}", n);
    for (const char* folder : {"home", "data", "tmp", "out"}) fs::create_directories(own / folder);
    testing_support::write_file(own / "script.js", page_script(input, own / "out"));
    // A child is started on the thread that waits for it.
    windows.emplace_back([&runs, own, n] {
      runs[n] = process::run_captured(
          {.program = "/usr/bin/env",
           .args = {"HOME=" + (own / "home").string(), "XDG_DATA_HOME=" + (own / "data").string(),
                    "TMPDIR=" + (own / "tmp").string(), "SOLVANE_TEST_SCRIPT=" + (own / "script.js").string(),
                    SOLVANE_APP}},
          20min);
    });
  }
  for (auto& window : windows) window.join();

  int crashed = 0;
  for (int n = 0; n < kWindows; ++n) {
    SCOPED_TRACE(fmt::format("window {}", n));
    const auto& run = runs[n];
    ASSERT_TRUE(run) << run.error();
    if (run->code != 0) ++crashed;
    const std::string_view end = run->timed_out ? "it never ended" : run->code == -1 ? "a signal ended it" : "";
    EXPECT_EQ(run->code, 0) << end << "; its standard error ends:\n"
                            << run->err.substr(run->err.size() > 4000 ? run->err.size() - 4000 : 0);
    if (run->code != 0) continue;
    // The script's answer is the last line of the standard output.
    std::string_view out = run->out;
    while (out.ends_with('\n')) out.remove_suffix(1);
    const auto outcome = nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << run->out;
    EXPECT_EQ(outcome["wrong"], nlohmann::json::array());
    const int exports = outcome["exports"];
    EXPECT_GE(exports, 1);
    EXPECT_EQ(outcome["right"], kStoredValues + (kFastBursts + kSlowBursts) * kBurstRequests + exports);
    std::printf("window %d: %d exports, answered after a silence: %s\n", n, exports, outcome["late"].dump().c_str());
  }
  std::printf("%d of %d windows crashed\n", crashed, kWindows);
}

}  // namespace
