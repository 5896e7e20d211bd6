#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/progress.h"
#include "core/json.h"
#include "shell_fixture.h"

namespace {

using shell_testing::pump_until;
using shell_testing::ShellWindow;

std::mutex held_mutex;
std::vector<Responder> held;
std::atomic<int> recorded = 0;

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
  if (name == "answer_not_json") {
    request.responder.answer(true, "{\"unfinished\": ");
    return true;
  }
  if (name == "hold") {  // answered at the next "release", as a long export answers at its end
    std::lock_guard lock(held_mutex);
    held.push_back(request.responder);
    return true;
  }
  if (name == "release") {  // "late 1" to the first request held, "late 2" to the next…
    std::vector<Responder> waiting;
    {
      std::lock_guard lock(held_mutex);
      waiting.swap(held);
    }
    std::thread([waiting = std::move(waiting), request = std::move(request)] {
      for (size_t i = 0; i < waiting.size(); ++i)
        waiting[i].answer(true, core::json_string(fmt::format("late {}", i + 1)));
      request.responder.answer(true, "null");
    }).detach();
    return true;
  }
  if (name == "record") {
    ++recorded;
    request.responder.answer(true, "null");
    return true;
  }
  if (name == "recorded") {
    request.responder.answer(true, std::to_string(recorded.load()));
    return true;
  }
  return false;
}

size_t held_count() {
  std::lock_guard lock(held_mutex);
  return held.size();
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
      call('answer_not_json'),
    ]);)");
  EXPECT_EQ(answers, nlohmann::json::parse(R"([
    {"resolved": {"args": {"inputPath": "/v/clip.mov", "list": [1, 2.5, "é"]}}},
    {"rejected": "FFmpeg falló al exportar:\ncódigo 1"},
    {"resolved": 1},
    {"rejected": "Command forget_to_answer ended without an answer"},
    {"rejected": "Command Export_mp3 not found"},
    {"rejected": "Command export_mp3  not found"},
    {"rejected": "Command answer_not_json answered with invalid JSON"}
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
              "late 1");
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

// A message posted past the bridge script has no token: it is dropped unanswered (there is no
// telling where an answer would go), and nothing it names runs.
TEST_F(ShellWindow, OnlyTheBridgeScriptMayPostMessages) {
  open(fake_commands);
  recorded = 0;
  const auto counts = page(R"(
    const handler = window.webkit.messageHandlers.solvane;
    const request = JSON.stringify({ cmd: 'record', args: {} });
    const key = '0123456789abcdef'.repeat(2);
    for (const message of [request, key + ':1:' + request, 'f'.repeat(32) + ':' + key + ':1:' + request,
                           { cmd: 'record', args: {} }, 7])
      handler.postMessage(message);
    const before = await __SOLVANE__.invoke('recorded');
    await __SOLVANE__.invoke('record');
    return [before, await __SOLVANE__.invoke('recorded')];)");
  EXPECT_EQ(counts, nlohmann::json({0, 1}));
  EXPECT_EQ(page("return [Object.isFrozen(__SOLVANE__), __SOLVANE__.inApp,"
                 "       (() => { try { window.__SOLVANE__ = {}; } catch { } return window.__SOLVANE__.inApp; })()];"),
            nlohmann::json({true, true, true}));
}

// Answers come back as a script run in the page: the page's own scripts can neither call the
// receiving end with an answer of their own, nor replace it, nor shadow its name.
TEST_F(ShellWindow, ThePageCannotAnswerItsOwnRequests) {
  open(fake_commands);
  EXPECT_EQ(page(R"(
    const held = __SOLVANE__.invoke('hold');
    const receiver = window.__SOLVANE_ANSWER__;
    const forged = JSON.stringify([true, 'forged']);
    for (let id = -1; id < 20; ++id)
      for (const key of [undefined, '', '0'.repeat(32), { toString: () => '0'.repeat(32) }])
        receiver(key, id, forged);
    const tries = [
      Reflect.defineProperty(window, '__SOLVANE_ANSWER__', { value: () => {} }),
      Reflect.deleteProperty(window, '__SOLVANE_ANSWER__'),
      Reflect.set(window, '__SOLVANE_ANSWER__', () => {}),
      Object.isFrozen(receiver) && window.__SOLVANE_ANSWER__ === receiver,
    ];
    // A script of the page that declares the name fails as a whole; one beside it runs.
    for (const text of ['let __SOLVANE_ANSWER__ = () => {}; window.shadowed = true;', 'window.beside = true;']) {
      const script = document.createElement('script');
      script.textContent = text;
      document.head.append(script);
    }
    tries.push(window.shadowed === true, window.beside === true);
    await __SOLVANE__.invoke('release');
    return [await held, tries];)"),
            nlohmann::json::parse(R"(["late 1", [false, false, false, true, false, true]])"));
}

// A reload while a long command runs: its answer, which comes after the page has loaded again,
// does not reach the new page's own first request.
TEST_F(ShellWindow, AnswersToAnEarlierLoadOfThePageAreDropped) {
  open(fake_commands);
  page("__SOLVANE__.invoke('hold'); return null;");
  ASSERT_TRUE(pump_until([] { return held_count() == 1; })) << "the first load's request never arrived";
  bool loaded = false;
  shell_->on_page_loaded = [&loaded] { loaded = true; };
  webkit_web_view_reload(shell_->window->view);
  ASSERT_TRUE(pump_until([&] { return loaded; })) << "the page did not load again";
  shell_->on_page_loaded = nullptr;
  EXPECT_EQ(page(R"(
    const mine = __SOLVANE__.invoke('hold');
    await __SOLVANE__.invoke('release');
    return await mine;)"),
            "late 2");
}

}  // namespace
