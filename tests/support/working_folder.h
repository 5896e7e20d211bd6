#pragma once
// Moves the test into a working folder of its own, with the development resource variable
// unset, so that the resource search sees only what the test puts there; both come back at the
// end.

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_folder_;
  std::optional<std::string> previous_variable_;
};

}  // namespace testing_support
