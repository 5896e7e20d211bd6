// The close path and the folders that threads of this process write into: the close holds
// against those writers, so that nothing is written into a folder while it goes. The record of
// a run's temporaries, written where the run's start found its folder.

#include "core/scratch_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Page jobs as the lookbook runs them: several threads each encoding and then writing one file
// after another into the owner's folder, taking no new step once the close has begun (a step
// begun is finished); then the owner removes the folder and lets it go. The close comes while they write, and once it has returned (the process
// would end then) the folder must be gone. Run in child processes: the close is for good.
TEST(ScratchPathsDeathTest, TheCloseRemovesAFolderOnlyOnceItsWritersInThisProcessHaveStopped) {
  testing_support::TempDir dir;
  const auto close_while_writing = [&dir] {
    auto made = core::ScratchPath::create_folder((dir / "quorvex-lookbook-1-XXXXXX").string(),
                                                 core::WrittenBy::this_process);
    if (!made) std::_Exit(2);
    const fs::path folder = made->path();
    std::atomic<int> written{0};
    std::thread owner([scratch = std::move(*made), &folder, &written]() mutable {
      std::vector<std::thread> jobs;
      for (int job = 0; job < 4; ++job) {
        jobs.emplace_back([&folder, &written, job] {
          for (int page = 0; !core::closing(); ++page) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the page's encoding
            const int file = ::open((folder / fmt::format("{}-{}.webp", job, page)).c_str(),
                                    O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
            ++written;
          }
        });
      }
      for (std::thread& job : jobs) job.join();
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      scratch = core::ScratchPath();
    });
    if (!testing_support::wait_for([&written] { return written > 400; })) std::_Exit(3);
    core::remove_scratch_paths();
    const bool gone = !fs::exists(folder);
    owner.join();
    std::_Exit(gone ? 0 : 1);
  };
  // The moment varies from run to run: a few of them, each in a process of its own.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EXIT(close_while_writing(), testing::ExitedWithCode(0), "");
  }
}

// The start opens the records folder once and the run writes its record there through that
// descriptor. Where the folder's tree is renamed away and a link put in its place after the
// start (the walk's check passed), the next record goes into the folder opened, never through
// the link; the record there lists what the run wrote before and after. In a child process: the
// record is for the process's whole life.
TEST(ScratchPathsDeathTest, ARecordWrittenAfterItsFolderWasSwappedForALinkStaysInTheFolderOpened) {
  testing_support::TempDir data, elsewhere, place;
  const fs::path application = data / "com.solvane.tools";
  fs::create_directories(elsewhere / "temporaries");  // where the link leads
  const auto swap_then_write = [&] {
    core::start_scratch_record(application / "temporaries");
    core::ScratchPath first(place / "first");
    if (testing_support::file_names(application / "temporaries").size() != 1) {
      std::cerr << "the first record was not written\n";
      std::_Exit(1);
    }
    fs::rename(application, data / "moved");
    fs::create_directory_symlink(elsewhere.path(), application);
    core::ScratchPath second(place / "second");
    if (!fs::is_empty(elsewhere / "temporaries")) {
      std::cerr << "a record went through the link\n";
      std::_Exit(1);
    }
    const fs::path moved = data / "moved" / "temporaries";
    const std::set<std::string> records = testing_support::file_names(moved);
    const std::string listed = (place / "first").native() + '\0' + (place / "second").native() + '\0';
    if (records.size() != 1 || testing_support::read_file(moved / *records.begin()) != listed) {
      std::cerr << "the record in the folder opened does not list both paths\n";
      std::_Exit(1);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(swap_then_write(), testing::ExitedWithCode(0), "");
}

}  // namespace
