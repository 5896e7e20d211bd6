// Exports end with the application: build/solvane-invoke runs a long export with the real
// ffmpeg or pdftoppm, or encodes in process, and is then asked to close (SIGTERM, the close path
// the window uses too) or killed outright (SIGKILL). No program of the export may keep running
// afterwards, and a close leaves none of the export's temporary files behind, nor the folders it
// made for its output: the output folder holds what it held before, and the temporary folder
// nothing.

#include <signal.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "long_exports.h"
#include "stills/pdf_fixtures.h"
#include "support/fixtures.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using long_exports::contents;
using long_exports::FolderWatch;
using long_exports::start_driver;
using long_exports::wait_for_end;
using testing_support::children_named;
using testing_support::file_names;
using testing_support::has_ended;
using testing_support::ProcessEntry;
using testing_support::wait_for;

struct Export {
  std::string_view name;
  std::string_view command;
  std::string_view tool;  // the program that runs while the export works
};

constexpr Export kExports[] = {
    {"LUT export", "apply_lut_export", "ffmpeg"},
    {"lookbook", "export_lookbook_package", "pdftoppm"},
};

// The output lies in folders that the export makes.
std::string payload_for(const Export& kind, const fs::path& sources, const fs::path& outputs) {
  nlohmann::json args;
  if (kind.command == "apply_lut_export") {
    args = long_exports::lut_export_args(sources, outputs / "graded" / "today" / "graded.mov");
  } else {
    fs::path pdf = sources / "catalogue.pdf";
    long_exports::write_long_pdf(pdf, 400);
    args = {{"inputPath", pdf.string()},
            {"outputPath", (outputs / "catalogues" / "catalogue.zip").string()},
            {"imageQuality", 80},
            {"useOriginalImages", false}};
  }
  return nlohmann::json{{"args", args}}.dump();
}

class CloseDuringExport : public testing::TestWithParam<int> {};

TEST_P(CloseDuringExport, NothingOfTheExportOutlivesTheDriver) {
  const int signal_number = GetParam();
  for (const Export& kind : kExports) {
    SCOPED_TRACE(fmt::format("{}, signal {}", kind.name, signal_number));
    testing_support::TempDir sources;
    testing_support::TempDir outputs;
    testing_support::TempDir temporary;
    std::string payload = payload_for(kind, sources.path(), outputs.path());

    testing_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());  // the driver inherits it
    process::Child driver = start_driver(kind.command, payload, process::Stream::empty);

    std::vector<ProcessEntry> tools;
    ASSERT_TRUE(wait_for([&] {
      tools = children_named(driver.pid(), kind.tool);
      return !tools.empty();
    })) << kind.tool << " never started under the driver";

    ::kill(driver.pid(), signal_number);
    std::optional<int> status = wait_for_end(driver);
    ASSERT_TRUE(status) << "the driver never ended after signal " << signal_number;
    for (const ProcessEntry& tool : tools) {
      EXPECT_TRUE(wait_for([&] { return has_ended(tool); }))
          << kind.tool << " (pid " << tool.pid << ") was still running after the driver ended";
    }

    if (signal_number == SIGKILL) continue;  // a killed process cannot clean up after itself
    EXPECT_EQ(*status, 128 + signal_number);
    EXPECT_TRUE(file_names(outputs.path()).empty()) << "left in the output folder: "
                                                 << fmt::format("{}", fmt::join(file_names(outputs.path()), ", "));
    EXPECT_TRUE(file_names(temporary.path()).empty()) << "left in the temporary folder: "
                                                   << fmt::format("{}", fmt::join(file_names(temporary.path()), ", "));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseDuringExport, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? std::string("Close") : std::string("Kill");
                         });

// The in-process writers: images encoded by this process, and the original images of a PDF
// packed into the ZIP. The close is sent while the export's hidden temporary file beside the
// output is being written (the driver is frozen the moment that file appears), or, for WebP,
// which writes its file in one go after encoding in memory, while it encodes.
struct InProcessExport {
  std::string_view name;
  std::string_view command;
  std::string_view output_name;
  std::string_view encoding_label;  // the close follows this event; empty: the temporary file
};

constexpr InProcessExport kInProcessExports[] = {
    {"PNG", "transcode_image_export", "photo.png", ""},
    {"JPEG", "transcode_image_export", "photo.jpg", ""},
    {"WebP", "transcode_image_export", "photo.webp", "Codificando WebP…"},
    {"lookbook of original images", "export_lookbook_package", "catalogue.zip", ""},
};

struct InProcessSources {
  fs::path photo, pdf;
};

// A noisy photo (a few hundred milliseconds of encoding) and a PDF of eight pages that each
// hold a JPEG of 1600 × 1200.
InProcessSources make_in_process_sources(const fs::path& folder) {
  InProcessSources sources{testing_support::media_fixture(testing_support::fixture::kNoisyPhoto),
                           folder / "catalogue.pdf"};
  pdf_fixtures::write_pdf(sources.pdf, 8, [](uint32_t index) { return pdf_fixtures::photo_page(1600, 1200, index); });
  return sources;
}

std::string in_process_payload(const InProcessExport& kind, const InProcessSources& sources, const fs::path& output) {
  nlohmann::json args;
  if (kind.command == "export_lookbook_package") {
    args = {{"inputPath", sources.pdf.string()},
            {"outputPath", output.string()},
            {"imageQuality", 80},
            {"useOriginalImages", true}};
  } else {
    const std::string format = output.extension() == ".jpg" ? "jpeg" : output.extension().string().substr(1);
    args = {{"ffmpegPath", "/usr/bin/ffmpeg"},     {"inputPath", sources.photo.string()},
            {"outputPath", output.string()},       {"imageFormat", format},
            {"imageQuality", 100},                 {"resolutionPreset", "original"}};
  }
  return nlohmann::json{{"args", args}}.dump();
}

// Closes the driver at the chosen moment; false when the export was done before that moment.
bool close_during_export(process::Child& driver, const InProcessExport& kind, FolderWatch& watch) {
  if (!kind.encoding_label.empty()) {
    process::UniqueFd events = driver.take_stdout();
    process::LineReader lines(events.get());
    for (auto line = lines.next(); line && *line; line = lines.next()) {
      if ((*line)->find(kind.encoding_label) != std::string::npos) {
        ::kill(driver.pid(), SIGTERM);
        return true;
      }
    }
    return false;
  }
  const bool appeared = watch.wait_for_new(".part", [&] {
    auto ended = driver.try_wait();
    return ended && *ended;
  });
  if (!appeared) return false;
  // Frozen while it writes; the close is then the first thing it does on waking.
  ::kill(driver.pid(), SIGSTOP);
  ::kill(driver.pid(), SIGTERM);
  ::kill(driver.pid(), SIGCONT);
  return true;
}

TEST(CloseDuringInProcessExport, LeavesOnlyWhatWasThereBefore) {
  testing_support::TempDir sources_folder;
  const InProcessSources sources = make_in_process_sources(sources_folder.path());
  constexpr int attempts = 5;
  for (const InProcessExport& kind : kInProcessExports) {
    SCOPED_TRACE(kind.name);
    bool closed_during_export = false;
    // A close that comes after the export has finished shows nothing: that attempt is repeated.
    for (int attempt = 0; attempt < attempts && !closed_during_export; ++attempt) {
      testing_support::TempDir outputs;
      testing_support::TempDir temporary;
      const fs::path output = outputs / kind.output_name;
      testing_support::write_file(output, "an earlier export the user keeps");
      testing_support::write_file(outputs / "notes.txt", "the user's own notes");
      const std::map<std::string, std::string> before = contents(outputs.path());

      testing_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
      FolderWatch watch(outputs.path());
      process::Child driver =
          start_driver(kind.command, in_process_payload(kind, sources, output),
                       kind.encoding_label.empty() ? process::Stream::empty : process::Stream::pipe);
      closed_during_export = close_during_export(driver, kind, watch);
      std::optional<int> status = wait_for_end(driver);
      ASSERT_TRUE(status) << "the driver never ended";
      if (*status == 0) {
        closed_during_export = false;
        continue;
      }
      ASSERT_TRUE(closed_during_export) << "the export failed on its own, status " << *status;
      EXPECT_EQ(*status, 128 + SIGTERM);
      EXPECT_EQ(contents(outputs.path()), before);
      EXPECT_TRUE(file_names(temporary.path()).empty())
          << "left in the temporary folder: " << fmt::format("{}", fmt::join(file_names(temporary.path()), ", "));
    }
    EXPECT_TRUE(closed_during_export) << "every export finished before the close in " << attempts << " attempts";
  }
}

// The lookbook's temporary folder is written by pdftoppm and then by page jobs in threads of the
// driver itself, which the close cannot end as it ends programs; and the export removes the
// folder itself as soon as pdftoppm is gone. A close while pdftoppm has rendered many pages, or
// while the page jobs write (the driver frozen the moment the first page file appears), leaves
// nothing behind.
struct LookbookMoment {
  std::string_view folder;  // in the lookbook's temporary folder
  std::string_view suffix;  // a file made there
  size_t count;             // so many such files made there
};

void close_the_lookbook_when(const LookbookMoment& moment) {
  testing_support::TempDir sources, outputs, temporary;
  // Small pages of text: rendered fast, then encoded by the page jobs a few at a time.
  pdf_fixtures::write_pdf(sources / "catalogue.pdf", 24, [](uint32_t index) {
    return pdf_fixtures::text_page(fmt::format("Página {}", index + 1), 300, 420);
  });
  const std::string payload = nlohmann::json{{"args",
                                              {{"inputPath", (sources / "catalogue.pdf").string()},
                                               {"outputPath", (outputs / "catalogue.zip").string()},
                                               {"imageQuality", 80},
                                               {"useOriginalImages", false}}}}
                                  .dump();
  testing_support::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  process::Child driver = start_driver("export_lookbook_package", payload, process::Stream::empty);
  const auto ended = [&driver] {
    auto status = driver.try_wait();
    return status && *status;
  };

  fs::path watched;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& name : file_names(temporary.path())) {
      if (name.starts_with("quorvex-lookbook-") && fs::is_directory(temporary / name / moment.folder)) {
        watched = temporary / name / moment.folder;
      }
    }
    return !watched.empty() || ended();
  }) && !watched.empty()) << "the lookbook never made its folder " << moment.folder;
  FolderWatch watch(watched);
  size_t made = 0;
  while (made < moment.count && watch.wait_for_new(moment.suffix, ended)) ++made;
  ASSERT_EQ(made, moment.count) << "the export ended before the moment came";
  ::kill(driver.pid(), SIGSTOP);
  ::kill(driver.pid(), SIGTERM);
  ::kill(driver.pid(), SIGCONT);

  std::optional<int> status = wait_for_end(driver);
  ASSERT_TRUE(status) << "the driver never ended";
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_TRUE(file_names(outputs.path()).empty());
  EXPECT_TRUE(file_names(temporary.path()).empty())
      << "left in the temporary folder: " << fmt::format("{}", fmt::join(file_names(temporary.path()), ", "));
}

TEST(CloseDuringExport, TheLookbooksFolderGoesWhilePdftoppmRenders) {
  close_the_lookbook_when({.folder = "raster", .suffix = ".ppm", .count = 12});
}

TEST(CloseDuringExport, TheLookbooksFolderGoesWhileItsPageJobsWrite) {
  close_the_lookbook_when({.folder = "pages", .suffix = ".part", .count = 1});
}

// A stopped export at the longest paths the system takes keeps the file that was there, whether
// its temporary name beside it was shortened or reached through the folder's descriptor.
TEST(CloseDuringExport, AStoppedExportAtTheLongestPathsKeepsTheEarlierFile) {
  struct Case {
    size_t length;
    std::string name;
  };
  const Case cases[] = {{4090, "graded.mov"}, {4095, std::string(200, 'g') + ".mov"}};
  testing_support::TempDir sources;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes", c.length));
    testing_support::TempDir outputs;
    const fs::path output = testing_support::path_of_length(outputs / "deep", c.length, c.name);
    testing_support::write_file(output, "an earlier export the user keeps");
    const std::map<std::string, std::string> before = contents(output.parent_path());

    FolderWatch watch(output.parent_path());
    process::Child driver = start_driver(
        "apply_lut_export", nlohmann::json{{"args", long_exports::lut_export_args(sources.path(), output)}}.dump(),
        process::Stream::empty);
    ASSERT_TRUE(watch.wait_for_new(".part"))
        << "ffmpeg never made its file beside the output";
    ::kill(driver.pid(), SIGTERM);
    std::optional<int> status = wait_for_end(driver);
    ASSERT_TRUE(status) << "the driver never ended";
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(contents(output.parent_path()), before);
  }
}

}  // namespace
