#pragma once
// Runs the built command-line driver, build/solvane-invoke, as a separate process.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct InvokeOutcome {
  int status = 0;    // 0 resolved, 1 rejected, 2 usage error
  std::string out;   // "event export-progress …" lines, then "resolve …" or "reject …"
  std::string err;
};

// `payload` is passed as the second argument when present (the driver defaults to {}).
InvokeOutcome run_invoke(const std::string& command, const std::optional<std::string>& payload = std::nullopt);

// The driver's standard output, one element per line: "event …" for each progress event, then
// "resolve …" or "reject …".
std::vector<std::string> invoke_lines(const std::string& command, const std::string& payload);

// The driver with exactly these arguments, for its usage errors.
InvokeOutcome run_invoke_with(const std::vector<std::string>& args);

// The driver started by `launcher` (a program and its arguments, for example setpriv with the
// user to run as), which is handed the driver's path and `args`.
InvokeOutcome run_invoke_through(const std::vector<std::string>& launcher, const std::vector<std::string>& args);

}  // namespace testing_support
