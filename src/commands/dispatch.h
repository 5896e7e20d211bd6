#pragma once
// The command handler with its table and runtime named, for tests; the shell and the driver
// call `commands::handle_invocation`, which uses the command table and the shared runtime.

#include <span>

#include "commands/invocation.h"
#include "commands/runtime.h"
#include "commands/table.h"

namespace commands {

// Quick commands are answered before this returns; long commands get a task on `runtime` and
// are answered from it. False (and the request dropped unanswered) for a name not in `table`.
bool dispatch(Invocation request, std::span<const CommandEntry> table, runtime::Runtime& runtime);

}  // namespace commands
