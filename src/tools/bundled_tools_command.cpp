// The body of `resolve_bundled_media_tools` in the command table.

#include "commands/bodies.h"
#include "tools/bundled_tools.h"

command_bodies::Answer command_bodies::resolve_bundled_media_tools(const AppHandle& app) {
  auto tools = bundled_tools::resolve_bundled_media_tools(app);
  if (!tools) return nullptr;
  return bundled_tools::to_json(*tools);
}
