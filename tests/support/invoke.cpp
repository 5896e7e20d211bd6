/*
 * Starts the `solvane-invoke` driver from the build directory as a child process and returns its
 * exit status and captured output. All helpers funnel into `run_invoke_through`, which can prefix
 * a launcher command.
 */
#include "support/invoke.h"

#include <sstream>
#include <stdexcept>

#include "tools/process.h"

namespace testing_support {

InvokeOutcome run_invoke(const std::string& command, const std::optional<std::string>& payload) {
  std::vector<std::string> args = {command};
  if (payload) args.push_back(*payload);
  return run_invoke_with(args);
}

// Splits standard output at newlines and ignores the exit status and standard error.
std::vector<std::string> invoke_lines(const std::string& command, const std::string& payload) {
  std::vector<std::string> lines;
  std::istringstream text(run_invoke(command, payload).out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

InvokeOutcome run_invoke_with(const std::vector<std::string>& args) { return run_invoke_through({}, args); }

InvokeOutcome run_invoke_through(const std::vector<std::string>& launcher, const std::vector<std::string>& args) {
  std::vector<std::string> line = launcher;
  line.push_back(SOLVANE_BUILD_DIR "/solvane-invoke");
  line.insert(line.end(), args.begin(), args.end());
  // The first word of the line is the program to spawn. That is the launcher when one is given,
  // and otherwise the driver itself. A run is allowed up to five minutes.
  process::SpawnSpec launch{.program = line.front(), .args = {line.begin() + 1, line.end()}};
  auto outcome = process::run_captured(launch, std::chrono::minutes(5));
  if (!outcome) throw std::runtime_error("cannot run solvane-invoke: " + outcome.error());
  return {outcome->code, outcome->out, outcome->err};
}

}  // namespace testing_support
