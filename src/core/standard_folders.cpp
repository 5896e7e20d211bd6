/*
 * Resolves the user data, application data and system temporary folders from the environment
 * variables, falling back to fixed places under the home folder and /tmp.
 */
#include "core/standard_folders.h"

#include <glib.h>

#include <cstdlib>

#include "core/app_identity.h"

namespace fs = std::filesystem;

namespace core {

fs::path user_data_folder() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && fs::path(configured).is_absolute()) return configured;
  return fs::path(g_get_home_dir()) / ".local" / "share";
}

fs::path application_data_folder() { return user_data_folder() / application_identifier; }

fs::path system_temporary_folder() {
  const char* configured = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; a relative one is returned as given.
  if (configured != nullptr && *configured != '\0') return configured;
  return "/tmp";
}

}  // namespace core
