// The body of `list_cube_luts`.

#include "commands/bodies.h"
#include "video/cube_luts.h"

// The listing's error text becomes the command's failure; otherwise the paths are answered as a
// JSON array of strings.
command_bodies::Answer command_bodies::list_cube_luts(const std::string& directory) {
  auto paths = cube_luts::list_cube_luts(directory);
  if (!paths) return fail(paths.error());
  return nlohmann::ordered_json(*paths);
}
