#pragma once
// The table of the application's commands: name, payload keys, and how each is carried out.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.h"
#include "commands/job.h"
#include "core/result.h"

namespace commands {

struct CommandEntry {
  std::string_view name;
  std::vector<std::string_view> keys;  // the payload keys it reads, in reading order
  // A quick command: reads its keys and runs its body inside the handler.
  std::function<Result<nlohmann::ordered_json>(const Invocation&)> run_quick;
  // A long command: on its task, reads `args`, runs the checks and returns the Job for the
  // blocking pool.
  std::function<Result<Job>(const Invocation&)> prepare_job;
  // How a long command wraps the description of a task or job that ended without a value.
  std::string_view join_error = "export worker join error: {}";
};

// The 23 commands.
std::span<const CommandEntry> command_table();

// The entry whose name is exactly `name` (letter case and every byte count), or nullptr.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

}  // namespace commands
