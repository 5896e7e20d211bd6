// The display goes away during an export, as at the end of a session: the X server ends, alone or
// together with a SIGTERM to the application. The application (build/solvane-tools, on the
// private display of with_display.sh) cannot go on without its window and ends with status 1,
// but first runs its close path: the lookbook's temporary folder and the record of this run's
// temporaries go, and no partial output stays.
//
// The test process itself never opens the display: it ends the display's server, so each test
// needs a display of its own (ctest gives it one).

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stills/pdf_fixtures.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::file_names;
using testing_support::wait_for;

struct DisplayLoss {
  std::string_view name;
  bool session_sends_sigterm;
};

void PrintTo(const DisplayLoss& loss, std::ostream* out) { *out << loss.name; }

class DisplayLost : public testing::TestWithParam<DisplayLoss> {};

// The page starts the lookbook export and waits for ever: the application may end only by the
// loss of its display. The promise it waits on stays reachable: WebKit fails a script whose
// awaited promise the collector finds unreachable.
std::string page_script(const fs::path& pdf, const fs::path& output) {
  const auto args = nlohmann::json{{"args",
                                    {{"inputPath", pdf.string()},
                                     {"outputPath", output.string()},
                                     {"imageQuality", 80},
                                     {"useOriginalImages", false}}}};
  return fmt::format(
      "__SOLVANE__.invoke('export_lookbook_package', {});\n"
      "window.forEver = new Promise(() => {{}});\nawait window.forEver;\n",
      args.dump());
}

// The application's lookbook folder in `temporary`, once pdftoppm has rendered pages into it.
std::optional<fs::path> rendering_lookbook(const fs::path& temporary) {
  for (const std::string& name : file_names(temporary)) {
    const fs::path raster = temporary / name / "raster";
    if (name.starts_with("quorvex-lookbook-") && file_names(raster).size() >= 4) return temporary / name;
  }
  return std::nullopt;
}

TEST_P(DisplayLost, TheCloseRunsBeforeTheApplicationEnds) {
  const char* display_server = std::getenv("SOLVANE_TEST_DISPLAY_PID");
  ASSERT_NE(display_server, nullptr) << "with_display.sh names its X server";
  testing_support::TempDir work;
  const fs::path home = work / "home", data = work / "data", temporary = work / "tmp", outputs = work / "out";
  for (const auto& folder : {home, data, temporary, outputs}) fs::create_directories(folder);
  // Many small pages of text: pdftoppm renders for a while.
  const fs::path pdf = work / "catalogue.pdf";
  pdf_fixtures::write_pdf(pdf, 200, [](uint32_t index) {
    return pdf_fixtures::text_page(fmt::format("Página {}", index + 1), 300, 420);
  });
  testing_support::write_file(work / "script.js", page_script(pdf, outputs / "catalogue.zip"));

  auto app = process::spawn({.program = "/usr/bin/env",
                             .args = {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                                      "TMPDIR=" + temporary.string(),
                                      "SOLVANE_TEST_SCRIPT=" + (work / "script.js").string(), SOLVANE_APP},
                             .stdout_mode = process::Stream::empty,
                             .stderr_mode = process::Stream::empty});
  ASSERT_TRUE(app) << app.error();
  const auto ended = [&app] {
    auto status = app->try_wait();
    return status && *status;
  };
  std::optional<fs::path> lookbook;
  ASSERT_TRUE(wait_for([&] { return (lookbook = rendering_lookbook(temporary)) || ended(); }) && lookbook)
      << "the lookbook export never rendered its first pages";
  const fs::path records = data / "com.solvane.tools" / "temporaries";
  ASSERT_FALSE(file_names(records).empty()) << "the application keeps no record of its temporaries";

  // The application is held still while its display goes, so that the export is surely at work.
  ::kill(app->pid(), SIGSTOP);
  ::kill(std::atoi(display_server), SIGTERM);
  if (GetParam().session_sends_sigterm) ::kill(app->pid(), SIGTERM);
  ::kill(app->pid(), SIGCONT);

  ASSERT_TRUE(wait_for(ended)) << "the application never ended without its display";
  EXPECT_EQ(*app->wait(), 1);
  EXPECT_FALSE(fs::exists(*lookbook));
  EXPECT_TRUE(file_names(temporary).empty()) << fmt::format("left: {}", fmt::join(file_names(temporary), ", "));
  EXPECT_TRUE(file_names(records).empty()) << fmt::format("records left: {}", fmt::join(file_names(records), ", "));
  EXPECT_TRUE(file_names(outputs).empty()) << fmt::format("outputs left: {}", fmt::join(file_names(outputs), ", "));
}

INSTANTIATE_TEST_SUITE_P(, DisplayLost,
                         testing::Values(DisplayLoss{"ServerEnds", false}, DisplayLoss{"ServerEndsWithSigterm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
