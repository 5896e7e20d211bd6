/*
 * Tests the command dispatcher against the real command table. `invoke` sends one request through
 * `commands::dispatch`, using a responder from `Answers` and a `Runtime` that lives only inside a
 * block. It collects the answers only after that block closes, and records whether an answer
 * already existed when dispatch returned and which thread gave it. The tests check the table's
 * rows, exact-name matching, and key and decoding errors word for word. They also check that quick
 * commands answer before dispatch returns on the calling thread, while long ones answer later from
 * another thread. `FakeWindow` stands in for the app's window lookup so that the always-on-top
 * command can be checked without a display.
 */
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "answers.h"
#include "commands/dispatch.h"
#include "core/json.h"

using nlohmann::json;
using testing_support::Answer;
using testing_support::Answers;

namespace {

// A window that records what the command asked of it.
struct FakeWindow {
  // Compared with the label the handler asks for; only an exact match yields a window.
  std::string label = "main";
  // Each `enabled` value the window accepted, in order; a refused call adds nothing.
  std::vector<bool> calls;
  // When set, the window's setter fails with this message instead of recording the call.
  std::optional<std::string> refusal;

  // The lookup and setter capture `this`, so the FakeWindow must outlive every invocation that
  // uses this handle. Any label but `label` gives nullopt, which the tests expect to be answered
  // as "main window not found".
  AppHandle handle() {
    AppHandle app;
    app.window_by_label = [this](std::string_view wanted) -> std::optional<MainWindow> {
      if (wanted != label) return std::nullopt;
      return MainWindow{[this](bool enabled) -> Result<void> {
        if (refusal) return fail(*refusal);
        calls.push_back(enabled);
        return {};
      }};
    };
    return app;
  }
};

struct Invoked {
  bool handled = false;
  std::vector<Answer> answers;  // all answers, once every task of the request has ended
  // True when an answer already existed as dispatch returned, before the runtime's scope closed.
  bool answered_before_return = false;
  // Compares only the first answer's thread with the thread that ran `invoke`.
  bool answered_on_caller_thread = false;
};

// Runs one request through the real table on a runtime of its own, and waits for everything
// the request started to end.
Invoked invoke(const std::string& command, json payload, AppHandle app = {}) {
  // Declared outside the runtime's block so that it outlives any task still answering through its
  // responder.
  Answers answers;
  Invoked invoked;
  {
    // Scoped to the block so that its end comes before `answers.all()` is read below, matching the
    // promise to wait for everything the request started.
    runtime::Runtime runtime;
    invoked.handled = commands::dispatch(Invocation{command, std::move(payload), app, answers.responder(0)},
                                         commands::command_table(), runtime);
    // Read inside the block, so only answers given during `dispatch` itself count here.
    invoked.answered_before_return = !answers.all().empty();
  }
  invoked.answers = answers.all();
  invoked.answered_on_caller_thread =
      !invoked.answers.empty() && invoked.answers[0].thread == std::this_thread::get_id();
  return invoked;
}

// Gives "resolve <json>" or "reject <json>" for exactly one answer; zero or duplicate answers give
// a count instead, for example "answered 2 times", so that an assertion shows them.
std::string only_answer(const Invoked& invoked) {
  if (invoked.answers.size() != 1) return "answered " + std::to_string(invoked.answers.size()) + " times";
  const Answer& answer = invoked.answers[0];
  return (answer.resolved ? "resolve " : "reject ") + answer.json;
}

// The seven commands expected to run as jobs (`prepare_job`); every other row is expected to have
// `run_quick`.
const std::set<std::string_view> long_commands = {
    "run_system_setup",       "apply_lut_export",       "transcode_video_export", "export_mp3",
    "transcode_audio_export", "transcode_image_export", "export_lookbook_package"};

// The table must have exactly 23 rows, each found by name with its keys in order, exactly one of
// `prepare_job` and `run_quick`, and its join-error format.
TEST(CommandTable, HoldsTheTwentyThreeCommandsWithTheirKeysAndKinds) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> keys;
  };
  const Case expected[] = {
      {"exec_media_cli", {"program", "args"}},
      {"resolve_bundled_media_tools", {}},
      {"list_cube_luts", {"directory"}},
      {"get_tintora_export_status", {}},
      {"compressor_export_available", {}},
      {"get_system_setup_status", {}},
      {"run_system_setup", {}},
      {"set_window_always_on_top", {"enabled"}},
      {"probe_source_image_dimensions", {"args"}},
      {"probe_pdf_document", {"args"}},
      {"probe_pdf_pages", {"args"}},
      {"probe_source_video_resolution", {"args"}},
      {"probe_source_video_bitrate", {"args"}},
      {"probe_gyroflow_input", {"args"}},
      {"ffmpeg_supports_vidstab", {"ffmpegPath"}},
      {"get_gyroflow_status", {}},
      {"path_exists", {"path"}},
      {"apply_lut_export", {"args"}},
      {"transcode_video_export", {"args"}},
      {"export_mp3", {"args"}},
      {"transcode_audio_export", {"args"}},
      {"transcode_image_export", {"args"}},
      {"export_lookbook_package", {"args"}},
  };
  auto table = commands::command_table();
  ASSERT_EQ(table.size(), std::size(expected));
  for (const auto& c : expected) {
    SCOPED_TRACE(c.name);
    const commands::CommandEntry* entry = commands::find_command(table, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->keys, c.keys);
    bool is_long = long_commands.contains(c.name);
    EXPECT_EQ(static_cast<bool>(entry->prepare_job), is_long);
    EXPECT_EQ(static_cast<bool>(entry->run_quick), !is_long);
    // Only `run_system_setup` uses the plain worker prefix; every other row uses the export one.
    EXPECT_EQ(entry->join_error, c.name == "run_system_setup" ? "worker error: {}" : "export worker join error: {}");
  }
}

TEST(Dispatch, OnlyExactNamesAreHandledAndOthersAreLeftToTheShell) {
  // Each name misses a real one by case, surrounding space or a missing letter. An unmatched name
  // makes `dispatch` return false and answer nothing, leaving the request to its caller.
  for (std::string name : {"Export_mp3", "export_mp3 ", " export_mp3", "export_mp", "EXEC_MEDIA_CLI", "", "nope"}) {
    SCOPED_TRACE(name);
    Invoked invoked = invoke(name, json::object());
    EXPECT_FALSE(invoked.handled);
    EXPECT_TRUE(invoked.answers.empty());
  }
}

// Every command that reads keys names its first key when the payload lacks it, whatever the
// payload's shape; quick commands answer inside the handler, long ones from their task.
TEST(Dispatch, AMissingFirstKeyIsReportedForEveryCommandThatHasKeys) {
  for (const commands::CommandEntry& entry : commands::command_table()) {
    if (entry.keys.empty()) continue;
    // None of these payloads holds the first key exactly: not an object at all, or an object with
    // near-miss keys. This shows that key matching is exact and case-sensitive, and that a payload
    // that is not an object counts as missing the key.
    for (const json& payload : {json::object(), json::array({true}), json(nullptr), json("args"),
                                json::parse(R"({"Args":1,"ARGS":2,"program ":3})")}) {
      SCOPED_TRACE(std::string(entry.name) + " " + payload.dump());
      Invoked invoked = invoke(std::string(entry.name), payload);
      EXPECT_TRUE(invoked.handled);
      std::string key(entry.keys[0]);
      // For example, `path_exists` expects "invalid args `path` for command `path_exists`: command
      // path_exists missing required key path".
      std::string message = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                        key, entry.name, entry.name, key);
      EXPECT_EQ(only_answer(invoked), "reject " + core::json_string(message));
      bool quick = static_cast<bool>(entry.run_quick);
      // Quick commands reject on the calling thread before dispatch returns; long ones reject from
      // their own task.
      EXPECT_EQ(invoked.answered_on_caller_thread, quick);
      if (quick) {
        EXPECT_TRUE(invoked.answered_before_return);
      }
    }
  }
}

TEST(Dispatch, DecodingFailuresAreWrappedWithKeyAndCommand) {
  struct Case {
    std::string_view command;
    std::string_view payload;
    std::string_view rejection;
  };
  // The text after "for command `…`: " is the decoder's own error. The second row shows the keys
  // are read in order: with `program` absent, it is `program` that is reported, even though `args`
  // is malformed.
  const Case cases[] = {
      {"exec_media_cli", R"({"program":"ffprobe","args":true})",
       "invalid args `args` for command `exec_media_cli`: invalid type: boolean `true`, expected a sequence"},
      {"exec_media_cli", R"({"args":true})",
       "invalid args `program` for command `exec_media_cli`: command exec_media_cli missing required key program"},
      {"exec_media_cli", R"({"program":"ffprobe","args":["-v",null]})",
       "invalid args `args` for command `exec_media_cli`: invalid type: null, expected a string"},
      {"list_cube_luts", R"({"directory":["/luts"]})",
       "invalid args `directory` for command `list_cube_luts`: invalid type: sequence, expected a string"},
      {"ffmpeg_supports_vidstab", R"({"ffmpegPath":{}})",
       "invalid args `ffmpegPath` for command `ffmpeg_supports_vidstab`: invalid type: map, expected a string"},
      {"set_window_always_on_top", R"({"enabled":1})",
       "invalid args `enabled` for command `set_window_always_on_top`: invalid type: integer `1`, expected a boolean"},
      {"set_window_always_on_top", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_window_always_on_top`: invalid type: string \"true\", expected a "
       "boolean"},
      {"probe_source_image_dimensions", R"({"args":5})",
       "invalid args `args` for command `probe_source_image_dimensions`: invalid type: integer `5`, expected struct "
       "ProbeSourceImageArgs"},
      {"probe_pdf_pages", R"({"args":[]})",
       "invalid args `args` for command `probe_pdf_pages`: invalid length 0, expected struct ProbePdfPagesArgs with 1 "
       "element"},
      {"probe_pdf_document", R"({"args":{"inputPath":null}})",
       "invalid args `args` for command `probe_pdf_document`: invalid type: null, expected a string"},
      {"probe_source_video_resolution", R"({"args":{"inputPath":"/a.mov"}})",
       "invalid args `args` for command `probe_source_video_resolution`: missing field `ffprobePath`"},
      {"probe_source_video_bitrate", R"({"args":["/ffprobe","/a.mov","x"]})",
       "invalid args `args` for command `probe_source_video_bitrate`: invalid length 3, expected fewer elements in "
       "array"},
      {"probe_gyroflow_input", R"({"args":{"ffprobePath":1}})",
       "invalid args `args` for command `probe_gyroflow_input`: invalid type: integer `1`, expected a string"},
      {"export_mp3", R"({"args":{"outputPath":7,"inputPath":"/a.wav"}})",
       "invalid args `args` for command `export_mp3`: invalid type: integer `7`, expected a string"},
      {"export_mp3", R"({"args":{"ffprobePath":true,"audioBitrateKbps":true}})",
       "invalid args `args` for command `export_mp3`: invalid type: boolean `true`, expected u32"},
      {"transcode_audio_export", R"({"args":null})",
       "invalid args `args` for command `transcode_audio_export`: invalid type: null, expected struct "
       "TranscodeAudioExportArgs"},
      {"transcode_video_export", R"({"args":{"gyroflowSmoothness":"0.65"}})",
       "invalid args `args` for command `transcode_video_export`: invalid type: string \"0.65\", expected f64"},
      {"apply_lut_export", R"({"args":{"sharpenAmount":256}})",
       "invalid args `args` for command `apply_lut_export`: invalid value: integer `256`, expected u8"},
      {"transcode_image_export", R"({"args":{"imageQuality":95.0}})",
       "invalid args `args` for command `transcode_image_export`: invalid type: floating point `95.0`, expected u8"},
      {"export_lookbook_package", R"({"args":{"imageQuality":-1}})",
       "invalid args `args` for command `export_lookbook_package`: invalid value: integer `-1`, expected u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Invoked invoked = invoke(std::string(c.command), json::parse(c.payload));
    EXPECT_TRUE(invoked.handled);
    EXPECT_EQ(only_answer(invoked), "reject " + core::json_string(std::string(c.rejection)));
  }
}

TEST(Dispatch, DeeplyNestedPayloadsGetTheirDecodingError) {
  // 200000 levels of nested arrays; every case expects the ordinary decoding rejection.
  const size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  struct Case {
    std::string payload;
    std::string_view rejection;
  };
  const Case cases[] = {
      {R"({"args":[)" + nested + "]}",
       "invalid args `args` for command `probe_pdf_pages`: invalid type: sequence, expected a string"},
      {R"({"args":{"inputPath":)" + nested + "}}",
       "invalid args `args` for command `probe_pdf_pages`: invalid type: sequence, expected a string"},
      {nested, "invalid args `args` for command `probe_pdf_pages`: command probe_pdf_pages missing required key args"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rejection);
    Invoked invoked = invoke("probe_pdf_pages", json::parse(c.payload));
    EXPECT_EQ(only_answer(invoked), "reject " + core::json_string(std::string(c.rejection)));
  }
}

TEST(Dispatch, ALongCommandIsRejectedFromItsTaskAfterTheHandlerReturned) {
  Answers answers;
  runtime::Runtime runtime;
  // The runtime is not scoped here, so the handler's return does not wait for the job's task.
  bool handled = commands::dispatch(Invocation{"export_mp3", json::parse(R"({"args":5})"), {}, answers.responder(0)},
                                    commands::command_table(), runtime);
  EXPECT_TRUE(handled);
  // Blocks until one answer arrives, since the rejection comes from the job's task after the
  // handler returned.
  auto got = answers.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(got[0].json, core::json_string("invalid args `args` for command `export_mp3`: invalid type: integer `5`, "
                                           "expected struct ExportMp3Args"));
}

TEST(Dispatch, CommandsWithoutKeysIgnoreWhateverThePayloadHolds) {
  for (const commands::CommandEntry& entry : commands::command_table()) {
    // Only quick commands without keys; the answer to an empty object is the reference every other
    // payload must match.
    if (!entry.keys.empty() || !entry.run_quick) continue;
    SCOPED_TRACE(entry.name);
    std::string plain = only_answer(invoke(std::string(entry.name), json::object()));
    // Stray keys, null and a bare number must not change the answer.
    for (const json& payload : {json::parse(R"({"args":5,"enabled":1,"extra":[{}]})"), json(nullptr), json(7)})
      EXPECT_EQ(only_answer(invoke(std::string(entry.name), payload)), plain);
  }
}

TEST(SetWindowAlwaysOnTop, ActsOnTheMainWindowOnly) {
  struct Case {
    std::string_view label;
    std::optional<std::string> refusal;
    std::string_view payload;
    std::string_view answer;
    std::vector<bool> calls;
  };
  // In the third row the payload repeats `enabled`; the parsed object keeps the later value, true,
  // so the call succeeds. In the "other" row no window has the label "main", and in the last row
  // the window refuses and its message is prefixed with "set_always_on_top failed: ".
  const Case cases[] = {
      {"main", std::nullopt, R"({"enabled":true})", "resolve null", {true}},
      {"main", std::nullopt, R"({"enabled":false})", "resolve null", {false}},
      {"main", std::nullopt, R"({"enabled":1,"enabled":true})", "resolve null", {true}},
      {"main", std::nullopt, R"({"enabled":1})",
       R"(reject "invalid args `enabled` for command `set_window_always_on_top`: invalid type: integer `1`, expected a boolean")",
       {}},
      {"other", std::nullopt, R"({"enabled":true})", R"(reject "main window not found")", {}},
      {"main", "runtime error: no display", R"({"enabled":true})",
       R"(reject "set_always_on_top failed: runtime error: no display")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // A fresh window per case, so `calls` holds only that case's accepted values.
    FakeWindow window{std::string(c.label), {}, c.refusal};
    Invoked invoked = invoke("set_window_always_on_top", json::parse(c.payload), window.handle());
    EXPECT_EQ(only_answer(invoked), c.answer);
    EXPECT_TRUE(invoked.answered_before_return);
    EXPECT_EQ(window.calls, c.calls);
  }
  // An AppHandle with no lookup set is answered the same way as a missing window.
  Invoked without_windows = invoke("set_window_always_on_top", json::parse(R"({"enabled":true})"), AppHandle{});
  EXPECT_EQ(only_answer(without_windows), R"(reject "main window not found")");
}

TEST(SetWindowAlwaysOnTop, TrueThenFalseAnswersNullBothTimes) {
  // One window for both requests, so `calls` shows both values in the order they were sent.
  FakeWindow window;
  EXPECT_EQ(only_answer(invoke("set_window_always_on_top", json::parse(R"({"enabled":true})"), window.handle())),
            "resolve null");
  EXPECT_EQ(only_answer(invoke("set_window_always_on_top", json::parse(R"({"enabled":false})"), window.handle())),
            "resolve null");
  EXPECT_EQ(window.calls, (std::vector<bool>{true, false}));
}

}  // namespace
