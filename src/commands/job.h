#pragma once
// The work of a long command: its checks run on the command's task and return a Job; the command
// layer runs the Job on the blocking worker pool and answers with its value (written as JSON) or
// its error text. A Job that throws is answered "export worker join error: {}".

#include <functional>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace commands {
using Job = std::move_only_function<Result<nlohmann::ordered_json>()>;
}  // namespace commands
