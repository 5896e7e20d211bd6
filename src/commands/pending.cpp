// Bodies of commands whose subsystems have not landed yet. Their arguments are already read
// and checked by the table; the body answers "not available yet". A subsystem that defines a
// body deletes its entry here.

#include "commands/bodies.h"

namespace command_bodies {
namespace {
constexpr const char* not_available = "not available yet";
}  // namespace


}  // namespace command_bodies
