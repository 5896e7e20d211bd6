// The folders the environment names: one rule each, which the records, the settings and the
// page's folders all take.

#include "core/standard_folders.h"

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

TEST(StandardFolders, TheEnvironmentNamesThemByOneRuleEach) {
  // The expected fallbacks are built from GLib's home folder, so the cases compare against the
  // home of whichever user runs the test.
  const fs::path home = g_get_home_dir();
  struct Case {
    std::string_view what;
    const char* variable;
    std::optional<std::string> value;  // none: unset
    fs::path (*folder)();
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"the data folder named absolute", "XDG_DATA_HOME", "/srv/data", core::application_data_folder,
       "/srv/data/com.solvane.tools"},
      {"the data folder named relative: ignored", "XDG_DATA_HOME", "data", core::application_data_folder,
       home / ".local/share/com.solvane.tools"},
      {"the data folder not named", "XDG_DATA_HOME", std::nullopt, core::application_data_folder,
       home / ".local/share/com.solvane.tools"},
      {"the temporary folder named", "TMPDIR", "/var/tmp", core::system_temporary_folder, "/var/tmp"},
      {"the temporary folder named relative: as given", "TMPDIR", "tmp", core::system_temporary_folder, "tmp"},
      {"the temporary folder named empty", "TMPDIR", "", core::system_temporary_folder, "/tmp"},
      {"the temporary folder not named", "TMPDIR", std::nullopt, core::system_temporary_folder, "/tmp"},
  };
  // Each case sets or clears one variable, calls one folder function and compares the whole path.
  // Per the expectations, a relative XDG_DATA_HOME falls back to .local/share under the home
  // folder, while a relative TMPDIR is kept as given. An empty TMPDIR gives /tmp, as an unset one
  // does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unset case still passes through the guard with an empty value and is then removed with
    // unsetenv. "Named empty" and "not named" therefore reach the folder function as different
    // environments.
    testing_support::ScopedEnv variable(c.variable, c.value.value_or(""));
    if (!c.value) ::unsetenv(c.variable);
    EXPECT_EQ(c.folder(), c.expected);
  }
}

}  // namespace
