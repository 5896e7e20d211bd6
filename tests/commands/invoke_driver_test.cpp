/*
 * Checks what the driver prints and which exit status it returns for a command name and an
 * optional JSON payload. run_invoke and run_invoke_with give back the driver's stdout, stderr and
 * status. A request that is understood ends in one stdout line, either "reject" with a JSON string
 * and status 1, or "resolve" with compact JSON and status 0. A usage error prints nothing on
 * stdout, puts the usage text on stderr and exits with 2.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/invoke.h"

using testing_support::run_invoke;

namespace {

TEST(InvokeDriver, PrintsTheAnswerAsThePageReceivesItWithItsStatus) {
  struct Case {
    std::string command;
    // std::nullopt means no payload argument is passed, as opposed to an empty one.
    std::optional<std::string> payload;
    std::string_view out;
    int status;
  };
  // Command names must match exactly, so case and a trailing space both count. Quotes in a name
  // come back JSON-escaped: say "hi" is printed as say \"hi\".
  const Case cases[] = {
      {"Export_mp3", std::nullopt, "reject \"Command Export_mp3 not found\"\n", 1},
      {"export_mp3 ", "{}", "reject \"Command export_mp3  not found\"\n", 1},
      {"say \"hi\"", std::nullopt, "reject \"Command say \\\"hi\\\" not found\"\n", 1},
      {"export_mp3", std::nullopt,
       "reject \"invalid args `args` for command `export_mp3`: command export_mp3 missing required key args\"\n", 1},
      {"export_lookbook_package", R"({"args":[]})",
       "reject \"invalid args `args` for command `export_lookbook_package`: invalid length 0, expected struct "
       "ExportLookbookPackageArgs with 4 elements\"\n",
       1},
      {"set_window_always_on_top", R"({"enabled":true})", "reject \"main window not found\"\n", 1},
      {"set_window_always_on_top", R"({"enabled":1})",
       "reject \"invalid args `enabled` for command `set_window_always_on_top`: invalid type: integer `1`, expected a "
       "boolean\"\n",
       1},
      {"exec_media_cli", R"({"program":"ffprobe","args":"-version"})",
       "reject \"invalid args `args` for command `exec_media_cli`: invalid type: string \\\"-version\\\", expected a "
       "sequence\"\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload.value_or(""));
    auto outcome = run_invoke(c.command, c.payload);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
    // Rejections go to stdout as answers, not to stderr.
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(InvokeDriver, ADeeplyNestedPayloadIsRejectedWithoutACrash) {
  const size_t depth = 50000;  // the payload stays below the system's limit for one argument
  // The payload is {"args": followed by 50000 '[' and 50000 ']', over 100000 bytes.
  auto outcome = run_invoke("probe_source_image_dimensions",
                            R"({"args":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  // The expected reject is a type error at the outer level, so the whole nested value is rejected
  // as the wrong type.
  EXPECT_EQ(outcome.out,
            "reject \"invalid args `args` for command `probe_source_image_dimensions`: invalid type: sequence, "
            "expected a string\"\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST(InvokeDriver, ResolvesWithTheCompactAnswerOfARealTool) {
  auto outcome = run_invoke("exec_media_cli", R"({"program":"ffprobe","args":["-hide_banner","-version"]})");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.out.starts_with("resolve {\"code\":0,\"stdout\":\"ffprobe version ")) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("\",\"stderr\":\"\"}\n")) << outcome.out;
  // The first newline is the last byte, so ffprobe's multi-line output must arrive escaped inside
  // the single answer line.
  EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
}

TEST(InvokeDriver, UsageErrorsExitWithTwoAndPrintNoAnswer) {
  // The cases are no arguments at all, malformed JSON, an empty payload, two JSON values, an extra
  // argument, and a number that overflows.
  const std::vector<std::string> cases[] = {
      {},
      {"export_mp3", "{not json"},
      {"export_mp3", ""},
      {"export_mp3", "{} {}"},
      {"export_mp3", "{}", "{}"},
      {"export_mp3", R"({"args":1e400})"},  // a number no double holds
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    auto outcome = testing_support::run_invoke_with(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("usage: solvane-invoke COMMAND [PAYLOAD_JSON]"), std::string::npos);
  }
}

}  // namespace
