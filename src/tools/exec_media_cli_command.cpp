// The body of `exec_media_cli` in the command table.

#include "commands/bodies.h"
#include "tools/exec_media_cli.h"

// Passes any error text on unchanged; a run that started becomes the JSON object, whatever its
// exit code.
command_bodies::Answer command_bodies::exec_media_cli(const std::string& program,
                                                      const std::vector<std::string>& args) {
  Result<media_cli::ExecMediaResult> result = media_cli::exec_media_cli(program, args);
  if (!result) return fail(std::move(result.error()));
  return media_cli::to_json(*result);
}
