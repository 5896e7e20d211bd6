/*
 * Helpers for the long-export tests. They write a large PDF with a byte-exact cross-reference
 * table, build ffmpeg LUT export arguments, start the solvane-invoke driver and wait for it to
 * exit, read a folder into a map, and watch a folder for newly created files with inotify.
 * FolderWatch polls in 20 ms steps, so callers can stop waiting on a condition or when a deadline
 * passes.
 */
#include "long_exports.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "support/fixtures.h"
#include "support/patience.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace long_exports {

namespace fs = std::filesystem;

// Written by hand: the offsets of the cross-reference table are counted as it goes.
void write_long_pdf(const fs::path& path, int pages) {
  std::string content;
  // 3000 filled curves with cycling colours. Coordinates are taken modulo 595 and 842, the
  // MediaBox size, so every curve falls inside the page.
  for (int i = 0; i < 3000; ++i) {
    content += fmt::format("{:.3f} {:.3f} {:.3f} rg {} {} m {} {} {} {} {} {} c f\n", (i % 7) / 7.0, (i % 11) / 11.0,
                           (i % 13) / 13.0, (i * 37) % 595, (i * 53) % 842, (i * 71) % 595, (i * 29) % 842,
                           (i * 17) % 595, (i * 89) % 842, (i * 43) % 595, (i * 61) % 842);
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    // The offset is recorded before the object is appended, so it is the object's first byte, and
    // the object number equals its 1-based position.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  // Pages start at object 4, after the catalog (1), the page tree (2) and the shared content
  // stream (3).
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", i + 4);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  // /Length is the byte count of content, which ends in a newline, so endstream follows right
  // after the last drawing line.
  object(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
  size_t xref = pdf.size();
  // The count includes the free entry for object 0. With 2 pages there are 5 objects, so the
  // header reads "0 6". Each entry is 20 bytes long.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  testing_support::write_file(path, pdf);
}

nlohmann::json lut_export_args(const fs::path& sources, const fs::path& output) {
  // The cube file is a 2×2×2 identity table, with red changing fastest. write_file returns the
  // path it wrote.
  return {{"ffmpegPath", "/usr/bin/ffmpeg"},
          {"ffprobePath", "/usr/bin/ffprobe"},
          {"inputPath", testing_support::media_fixture(testing_support::fixture::kClip).string()},
          {"outputPath", output.string()},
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
}

process::Child start_driver(std::string_view command, const std::string& payload, process::Stream output) {
  auto driver = process::spawn({.program = SOLVANE_BUILD_DIR "/solvane-invoke",
                                .args = {std::string(command), payload},
                                .stdin_mode = process::Stream::empty,
                                .stdout_mode = output,
                                .stderr_mode = process::Stream::empty});
  // A failed spawn is thrown with its error text, so a test cannot go on without a driver.
  if (!driver) throw std::runtime_error("cannot start solvane-invoke: " + driver.error());
  return std::move(*driver);
}

std::optional<int> wait_for_end(process::Child& driver) {
  std::optional<int> status;
  testing_support::wait_for([&] {
    auto ended = driver.try_wait();
    // status is set only when try_wait succeeds and reports an exit. If that never happens while
    // wait_for polls, the result stays empty.
    if (ended && *ended) status = **ended;
    return status.has_value();
  });
  return status;
}

std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Reads only the top level of the folder. The map is keyed by file name, so its order is sorted
  // and does not depend on the directory.
  for (const auto& item : fs::directory_iterator(folder)) {
    files[item.path().filename().string()] = testing_support::read_file(item.path());
  }
  return files;
}

// The descriptor is non-blocking and reports only IN_CREATE events, so files that are changed or
// renamed into the folder are not seen.
FolderWatch::FolderWatch(const fs::path& folder) : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE) < 0) {
    throw std::runtime_error(fmt::format("cannot watch {}: {}", folder.string(), std::strerror(errno)));
  }
}

FolderWatch::~FolderWatch() { ::close(descriptor_); }

bool FolderWatch::wait_for_new(std::string_view suffix, const std::function<bool()>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + testing_support::patient_limit;
  for (;;) {
    std::optional<bool> seen = look_for(suffix);
    if (seen && *seen) return true;
    // stop and the deadline are checked only after a quiet 20 ms poll. A burst of events that
    // don't match keeps the loop reading without checking them.
    if (!seen && ((stop && stop()) || std::chrono::steady_clock::now() > deadline)) return false;
  }
}

std::optional<bool> FolderWatch::look_for(std::string_view suffix) {
  pollfd ready{.fd = descriptor_, .events = POLLIN};
  // A timeout or poll error gives nullopt. A read that finds events but no match gives false.
  if (::poll(&ready, 1, 20) <= 0) return std::nullopt;
  alignas(inotify_event) char buffer[4096];
  // If read fails, count is -1 and the loop is skipped, so this also returns false.
  const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
  for (ssize_t at = 0; at < count;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if (event->len > 0 && std::string_view(event->name).ends_with(suffix)) return true;
    // Each event is a header followed by len bytes of name, padded. Stepping by both lands on the
    // next event; the name is checked only when len is non-zero.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return false;
}

}  // namespace long_exports
