// The bodies of `get_system_setup_status` and `run_system_setup`.

#include "commands/bodies.h"
#include "tools/setup.h"

// Answers the current status as JSON, using the default system locations.
command_bodies::Answer command_bodies::get_system_setup_status(const AppHandle& app) {
  return setup::to_json(setup::build_system_setup_status(app));
}

// A missing installer fails at once, before any job exists. The job runs the script, then answers
// a freshly built status.
Result<commands::Job> command_bodies::run_system_setup(const AppHandle& app) {
  auto script = setup::locate_setup_all_script(app);
  if (!script) return fail(script.error());
  return commands::Job([app, script = *script]() -> Result<nlohmann::ordered_json> {
    if (auto ran = setup::run_setup_script(app, script); !ran) return fail(ran.error());
    return setup::to_json(setup::build_system_setup_status(app));
  });
}
