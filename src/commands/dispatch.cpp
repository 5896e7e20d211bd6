#include "commands/invocation.h"

namespace commands {
bool handle_invocation(Invocation) { return false; }
}  // namespace commands
