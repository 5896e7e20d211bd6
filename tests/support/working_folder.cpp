/*
 * Moves into the test's own folder and clears the resources variable on construction. The
 * destructor returns to the saved folder and restores the variable or removes it.
 */
#include "support/working_folder.h"

#include <cstdlib>

#include "tools/bundled_tools.h"

namespace testing_support {

// The current folder is read in the initializer, before the change, so the destructor can return
// to it.
WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : previous_folder_(std::filesystem::current_path()) {
  if (const char* value = std::getenv(bundled_tools::kResourcesDirVariable)) previous_variable_ = value;
  ::unsetenv(bundled_tools::kResourcesDirVariable);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
  std::filesystem::current_path(previous_folder_);
  if (previous_variable_)
    ::setenv(bundled_tools::kResourcesDirVariable, previous_variable_->c_str(), 1);
  else
    ::unsetenv(bundled_tools::kResourcesDirVariable);
}

}  // namespace testing_support
