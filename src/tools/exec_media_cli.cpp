/*
 * Runs an allowed media program with caller-chosen arguments and returns its exit code and decoded
 * outputs, as a result or as JSON.
 */
#include "tools/exec_media_cli.h"

#include "core/text.h"
#include "tools/media_program.h"
#include "tools/process.h"

namespace media_cli {

nlohmann::ordered_json to_json(const ExecMediaResult& result) {
  return {{"code", result.code}, {"stdout", result.stdout_text}, {"stderr", result.stderr_text}};
}

Result<ExecMediaResult> exec_media_cli(const std::string& program, const std::vector<std::string>& args) {
  // The name is checked before anything is spawned, so a rejected program never starts.
  if (auto allowed = media_program::validate_media_program(program, media_program::kMediaToolNames); !allowed)
    return fail(allowed.error());
  auto outcome = process::run_captured({program, args});
  if (!outcome) return fail("failed to spawn " + program + ": " + outcome.error());
  // Both outputs pass through core::valid_utf8 so they can go into JSON as text.
  return ExecMediaResult{outcome->code, core::valid_utf8(outcome->out), core::valid_utf8(outcome->err)};
}

}  // namespace media_cli
