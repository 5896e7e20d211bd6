// Exports end with the application: build/solvane-invoke runs a long export with the real
// ffmpeg or pdftoppm and is then asked to close (SIGTERM, the close path the window uses too) or
// killed outright (SIGKILL). No program of the export may keep running afterwards, and a close
// leaves none of the export's temporary files behind.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 60s;

// A process as /proc/<pid>/stat describes it: the start time tells a reused pid apart.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
  unsigned long long start_time = 0;
};

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::ifstream file(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  try {
    stat.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;  // the process ended between the opening and the reading
  }
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessEntry entry{.pid = pid, .name = stat.substr(open + 1, close - open - 1)};
  std::istringstream rest(stat.substr(close + 2));
  rest >> entry.state >> entry.parent;
  std::string skipped;
  for (int field = 5; field < 22; ++field) rest >> skipped;  // fields 5 to 21
  rest >> entry.start_time;
  if (!rest) return std::nullopt;
  return entry;
}

std::vector<ProcessEntry> children_named(pid_t parent, std::string_view name) {
  std::vector<ProcessEntry> found;
  for (const auto& item : fs::directory_iterator("/proc")) {
    const std::string pid_text = item.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    auto entry = read_process(std::stoi(pid_text));
    if (entry && entry->parent == parent && entry->name == name && entry->state != 'Z') found.push_back(*entry);
  }
  return found;
}

// Gone, or a zombie that can no longer do anything.
bool has_ended(const ProcessEntry& process) {
  auto now = read_process(process.pid);
  return !now || now->start_time != process.start_time || now->state == 'Z';
}

template <class Condition>
bool wait_for(Condition condition) {
  const auto deadline = Clock::now() + kDeadline;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  return names;
}

// A PDF of many pages, all drawing the same dense content, so that pdftoppm renders for a while.
// Written by hand: the offsets of the cross-reference table are counted as it goes.
void write_long_pdf(const fs::path& path, int pages) {
  std::string content;
  for (int i = 0; i < 3000; ++i) {
    content += fmt::format("{:.3f} {:.3f} {:.3f} rg {} {} m {} {} {} {} {} {} c f\n", (i % 7) / 7.0, (i % 11) / 11.0,
                           (i % 13) / 13.0, (i * 37) % 595, (i * 53) % 842, (i * 71) % 595, (i * 29) % 842,
                           (i * 17) % 595, (i * 89) % 842, (i * 43) % 595, (i * 61) % 842);
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", i + 4);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  object(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
  size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  testing_support::write_file(path, pdf);
}

struct Export {
  std::string_view name;
  std::string_view command;
  std::string_view tool;  // the program that runs while the export works
};

constexpr Export kExports[] = {
    {"LUT export", "apply_lut_export", "ffmpeg"},
    {"lookbook", "export_lookbook_package", "pdftoppm"},
};

std::string payload_for(const Export& kind, const fs::path& sources, const fs::path& outputs) {
  nlohmann::json args;
  if (kind.command == "apply_lut_export") {
    // A second of small video scaled to 4K and encoded by x265 at "slow": long enough to catch.
    args = {{"ffmpegPath", "/usr/bin/ffmpeg"},
            {"ffprobePath", "/usr/bin/ffprobe"},
            {"inputPath", testing_support::media_fixture(testing_support::fixture::kClip).string()},
            {"outputPath", (outputs / "graded.mov").string()},
            {"lutPath", testing_support::write_file(sources / "identity.cube",
                                                    "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                                    "0 0 1\n1 0 1\n0 1 1\n1 1 1\n")
                            .string()},
            {"bitratePreset", "archivo"},
            {"containerFormat", "mov"},
            {"videoCodec", "hevc"},
            {"resolutionPreset", "uhd_4k"},
            {"sharpenAmount", 0},
            {"exportEngine", "ffmpeg"},
            {"stabilizeEnabled", false},
            {"stabilizeEngine", "vidstab"},
            {"stabilizeSmoothing", 40},
            {"stabilizeShakiness", 7},
            {"stabilizeZoom", 4},
            {"gyroflowSmoothness", 0.5}};
  } else {
    fs::path pdf = sources / "catalogue.pdf";
    write_long_pdf(pdf, 400);
    args = {{"inputPath", pdf.string()},
            {"outputPath", (outputs / "catalogue.zip").string()},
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
    auto driver = process::spawn({.program = SOLVANE_BUILD_DIR "/solvane-invoke",
                                  .args = {std::string(kind.command), payload},
                                  .stdin_mode = process::Stream::empty,
                                  .stdout_mode = process::Stream::empty,
                                  .stderr_mode = process::Stream::empty});
    ASSERT_TRUE(driver) << driver.error();

    std::vector<ProcessEntry> tools;
    ASSERT_TRUE(wait_for([&] {
      tools = children_named(driver->pid(), kind.tool);
      return !tools.empty();
    })) << kind.tool << " never started under the driver";

    ::kill(driver->pid(), signal_number);
    std::optional<int> status;
    ASSERT_TRUE(wait_for([&] {
      auto ended = driver->try_wait();
      if (ended && *ended) status = **ended;
      return status.has_value();
    })) << "the driver never ended after signal " << signal_number;
    for (const ProcessEntry& tool : tools) {
      EXPECT_TRUE(wait_for([&] { return has_ended(tool); }))
          << kind.tool << " (pid " << tool.pid << ") was still running after the driver ended";
    }

    if (signal_number == SIGKILL) continue;  // a killed process cannot clean up after itself
    EXPECT_EQ(*status, 128 + signal_number);
    EXPECT_TRUE(entries(outputs.path()).empty()) << "left in the output folder: "
                                                 << fmt::format("{}", fmt::join(entries(outputs.path()), ", "));
    EXPECT_TRUE(entries(temporary.path()).empty()) << "left in the temporary folder: "
                                                   << fmt::format("{}", fmt::join(entries(temporary.path()), ", "));
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseDuringExport, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? std::string("Close") : std::string("Kill");
                         });

}  // namespace
