#include <mutex>
#include <thread>
#include <vector>

#include "commands/progress.h"
#include "core/json.h"
#include "shell_fixture.h"

namespace {

using shell_testing::ShellWindow;

std::mutex held_mutex;
std::vector<Responder> held;

// A command layer of its own: answers from other threads, as long commands do.
bool fake_commands(Invocation request) {
  const auto& name = request.command;
  if (name == "echo_later") {
    std::thread([request = std::move(request)] {
      request.responder.answer(true, core::json_compact(request.payload));
    }).detach();
    return true;
  }
  if (name == "fail_later") {
    std::thread([request = std::move(request)] {
      request.responder.answer(false, core::json_string("FFmpeg falló al exportar:\ncódigo 1"));
    }).detach();
    return true;
  }
  if (name == "export_with_progress") {
    std::thread([request = std::move(request)] {
      for (int step = 0; step <= 100; ++step)
        emit_export_progress(request.app, step, step < 100 ? "Exportando…" : "Listo");
      request.responder.answer(true, core::json_string("/out/clip - QRX.mp4"));
    }).detach();
    return true;
  }
  if (name == "answer_twice") {
    request.responder.answer(true, "1");
    request.responder.answer(true, "2");
    return true;
  }
  if (name == "forget_to_answer") return true;
  if (name == "hold") {  // answered at the next "release", as a long export answers at its end
    std::lock_guard lock(held_mutex);
    held.push_back(request.responder);
    return true;
  }
  if (name == "release") {
    std::vector<Responder> waiting;
    {
      std::lock_guard lock(held_mutex);
      waiting.swap(held);
    }
    std::thread([waiting = std::move(waiting), request = std::move(request)] {
      for (const Responder& responder : waiting) responder.answer(true, core::json_string("late"));
      request.responder.answer(true, "null");
    }).detach();
    return true;
  }
  return false;
}

TEST_F(ShellWindow, InvocationsAreAnsweredOnceWhicheverThreadAnswers) {
  open(fake_commands);
  const auto answers = page(R"(
    const call = (cmd, args) => __SOLVANE__.invoke(cmd, args).then(
      (value) => ({ resolved: value }), (error) => ({ rejected: error }));
    return await Promise.all([
      call('echo_later', { args: { inputPath: '/v/clip.mov', list: [1, 2.5, 'é'] } }),
      call('fail_later'),
      call('answer_twice'),
      call('forget_to_answer'),
      call('Export_mp3'),
      call('export_mp3 '),
    ]);)");
  EXPECT_EQ(answers, nlohmann::json::parse(R"([
    {"resolved": {"args": {"inputPath": "/v/clip.mov", "list": [1, 2.5, "é"]}}},
    {"rejected": "FFmpeg falló al exportar:\ncódigo 1"},
    {"resolved": 1},
    {"rejected": "Command forget_to_answer ended without an answer"},
    {"rejected": "Command Export_mp3 not found"},
    {"rejected": "Command export_mp3  not found"}
  ])"));
}

// WebKit lets its script context for the bridge's messages go after ten seconds without a message
// and makes a new one for the next message. A long command that answers after that, once the page
// has sent another message, is answered all the same, round after round, and nothing crashes
// (the bridge once kept the old context until the answer and destroying it then crashed inside
// JavaScriptCore, by the third or fourth such answer).
TEST_F(ShellWindow, AnswersArriveAfterWebKitRenewedItsScriptContext) {
  open(fake_commands);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(page(R"(
      const answer = __SOLVANE__.invoke('hold');
      await new Promise((resolve) => setTimeout(resolve, 15000));
      await __SOLVANE__.invoke('release');
      return await answer;)"),
              "late");
  }
}

TEST_F(ShellWindow, DeeplyNestedRequestsAreRefusedBeforeTheyAreCopied) {
  open(fake_commands);
  // 45,000 levels is about as deep as the page's JSON.stringify goes; copying such a value back
  // and forth on the native side would overflow the main thread's stack.
  const auto answers = page(R"(
    const nested = (depth) => { let value = 'x'; for (let i = 0; i < depth; ++i) value = [value]; return value; };
    const store = { path: 'deep.json', key: 'k' };
    const roundTrip = (value) => __SOLVANE__.invoke('plugin:store|set', { ...store, value })
      .then(() => __SOLVANE__.invoke('plugin:store|get', store))
      .then((got) => JSON.stringify(got) === JSON.stringify(value), (error) => error);
    return [await roundTrip(nested(100)), await roundTrip(nested(45000)),
            await __SOLVANE__.invoke('echo_later', { list: nested(200) }).catch((error) => error)];)");
  EXPECT_EQ(answers, nlohmann::json({true, "invalid bridge message", "invalid bridge message"}));
}

TEST_F(ShellWindow, ProgressEventsReachThePageInOrder) {
  open(fake_commands);
  const auto outcome = page(R"(
    const seen = [];
    const unlisten = __SOLVANE__.listen('export-progress', (payload) => seen.push(payload));
    const output = await __SOLVANE__.invoke('export_with_progress', {});
    // Events posted before the answer arrive before it; give stragglers a moment anyway.
    await new Promise((resolve) => setTimeout(resolve, 50));
    unlisten();
    return { output, count: seen.length, first: seen[0], last: seen[seen.length - 1],
             ordered: seen.every((event, i) => event.pct === i) };)");
  EXPECT_EQ(outcome["output"], "/out/clip - QRX.mp4");
  EXPECT_EQ(outcome["count"], 101);
  EXPECT_EQ(outcome["first"], nlohmann::json::parse(R"({"pct": 0, "label": "Exportando…"})"));
  EXPECT_EQ(outcome["last"], nlohmann::json::parse(R"({"pct": 100, "label": "Listo"})"));
  EXPECT_EQ(outcome["ordered"], true);
}

TEST_F(ShellWindow, ListenersStopAtUnlistenAndBadNamesAreDropped) {
  open(fake_commands);
  page("window.got = []; window.stop = __SOLVANE__.listen('export-progress', (p) => got.push(p.label));"
       "return null;");
  shell_->app.emit("export-progress", R"({"pct":1.0,"label":"uno"})");
  shell_->app.emit("export progress", R"({"pct":2.0,"label":"bad name"})");
  shell_->app.emit("export-progress", R"({"pct":3.0,"label":"not json")");
  // The events arrive in the order they were sent: once the first is in, all three are.
  EXPECT_TRUE(shell_testing::pump_until([&] { return page("return got.length > 0;") == true; }))
      << "the first event never reached the page";
  page("stop(); return null;");
  shell_->app.emit("export-progress", R"({"pct":4.0,"label":"after unlisten"})");
  shell_testing::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(page("return got;"), nlohmann::json({"uno"}));
}

TEST_F(ShellWindow, OnlyTheBridgeScriptMayPostMessages) {
  open(fake_commands);
  const auto answer = page(R"(
    return await window.webkit.messageHandlers.solvane
      .postMessage(JSON.stringify({ cmd: 'echo_later', args: {} }))
      .then((reply) => JSON.parse(reply));)");
  EXPECT_EQ(answer, nlohmann::json::parse(
                        R"([false, "bridge message refused: it does not come from the application's page"])"));
  EXPECT_EQ(page("return [Object.isFrozen(__SOLVANE__), __SOLVANE__.inApp,"
                 "       (() => { try { window.__SOLVANE__ = {}; } catch { } return window.__SOLVANE__.inApp; })()];"),
            nlohmann::json({true, true, true}));
}

}  // namespace
