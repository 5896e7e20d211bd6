// The application started from outside the source tree, after the runtime packaging step: the
// driver is placed where the build puts the program (build/ beside resources/) in a copy of the
// project's layout, and run from an unrelated working folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stills/pdf_fixtures.h"
#include "support/temp_dir.h"
#include "support/working_folder.h"
#include "tools/bundled_tools.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The project's two scripts in `root`/scripts, and the packaging step run there.
void package_runtime(const fs::path& root) {
  fs::create_directories(root / "scripts");
  for (const char* script : {"package-runtime.sh", "setup-all.sh"}) {
    fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "scripts" / script, root / "scripts" / script);
  }
  const auto packed =
      process::run_captured({.program = "/bin/bash", .args = {(root / "scripts/package-runtime.sh").string()}});
  ASSERT_TRUE(packed) << packed.error();
  ASSERT_EQ(packed->code, 0) << packed->err;
}

// The built driver as `root`/build/solvane-invoke: a hard link when the file system allows one.
fs::path place_driver(const fs::path& root) {
  const fs::path driver = root / "build" / "solvane-invoke";
  fs::create_directories(driver.parent_path());
  std::error_code error;
  fs::create_hard_link(SOLVANE_BUILD_DIR "/solvane-invoke", driver, error);
  if (error) fs::copy_file(SOLVANE_BUILD_DIR "/solvane-invoke", driver);
  return driver;
}

// The driver's answer line ("resolve …" or "reject …"), after its event lines.
std::string answer_of(const fs::path& driver, const std::string& command, const nlohmann::json& payload) {
  const auto run = process::run_captured({.program = driver.string(), .args = {command, payload.dump()}},
                                         std::chrono::minutes(5));
  if (!run) return "cannot run the driver: " + run.error();
  std::string out = run->out;
  if (out.ends_with('\n')) out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

TEST(PackagedRuntime, AnApplicationStartedElsewhereUsesItsPackagedToolsAndInstaller) {
  TempDir temp;
  const fs::path root = temp / "Solvane";
  package_runtime(root);
  const fs::path tools = root / "resources" / bundled_tools::kToolSubfolder;
  for (const char* tool : {"ffmpeg", "ffprobe", "pdfinfo", "pdfimages", "pdftoppm"}) {
    EXPECT_TRUE(fs::is_regular_file(tools / tool)) << tool;
  }
  EXPECT_TRUE(fs::is_regular_file(root / "resources" / "setup-all.sh"));
  const fs::path driver = place_driver(root);

  std::vector<pdf_fixtures::Page> pages{pdf_fixtures::photo_page(120, 170, 1)};
  pdf_fixtures::write_pdf(temp / "catalogo.pdf", pages);
  const nlohmann::json probe = {{"args", {{"inputPath", (temp / "catalogo.pdf").string()}}}};
  const testing_support::WorkingFolder elsewhere(temp / "elsewhere");

  EXPECT_THAT(answer_of(driver, "probe_pdf_document", probe),
              StartsWith(R"(resolve {"id":"catalogo","title":"catalogo","pagesCount":1,"width":120,"height":170,)"));
  // The packaged copy is the one chosen, ahead of the system's: made unrunnable, it is still the
  // one the lookup hands over.
  fs::permissions(tools / "pdfinfo", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(answer_of(driver, "probe_pdf_document", probe),
            "reject " + nlohmann::json("No se pudo ejecutar " + (tools / "pdfinfo").string() +
                                       ": Permission denied (os error 13)")
                            .dump());

  EXPECT_THAT(answer_of(driver, "get_system_setup_status", nlohmann::json::object()),
              HasSubstr(R"x("detail":"Incluido en la app (portable)")x"));
  // No scripts/ in the working folder: the installer comes from the resource folder.
  EXPECT_THAT(answer_of(driver, "run_system_setup", nlohmann::json::object()),
              StartsWith(R"(resolve {"allReady":true)"));
}

}  // namespace
