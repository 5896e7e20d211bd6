#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "shell/startup.h"

namespace {

// The address space the process holds now, from /proc/self/status.
rlim_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string field;
  rlim_t kilobytes = 0;
  while (status >> field)
    if (field == "VmSize:" && status >> kilobytes) break;
  return kilobytes * 1024;
}

// Room for a little more memory, not for the configuration thread's 8 MiB stack.
void start_without_room_for_a_thread() {
  // Threads that ended earlier leave their stacks for new threads to reuse: take them first.
  for (int i = 0; i < 8; ++i) std::thread([] { ::pause(); }).detach();
  const rlimit limit{address_space_in_use() + 4 * 1024 * 1024, RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  startup::run(startup::Options{});
}

TEST(StartupDeathTest, AConfigurationThreadThatCannotStartEndsWithStatus101) {
  EXPECT_EXIT(start_without_room_for_a_thread(), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: .* \\(os error [0-9]+\\)\n");
}

TEST(StartupDeathTest, AFailedConfigurationEndsWithStatus101BeforeAnyWindow) {
  startup::Options options;
  options.build_config = []() -> Result<app_config::AppConfig> { throw std::runtime_error("no record"); };
  EXPECT_EXIT(startup::run(options), ::testing::ExitedWithCode(101),
              "^building the generated application configuration failed during creation: no record\n$");
}

}  // namespace
