#pragma once
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "support/patience.h"

namespace testing_support {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path` (creating parent folders) and returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view contents);

// Writes an executable script (a fake for a program this machine cannot have) and returns its path.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

std::string read_file(const std::filesystem::path& path);

// The names in a folder, sorted; none for a folder that is not there. Entries that vanish while
// it looks (another process at work) are simply not listed.
std::set<std::string> file_names(const std::filesystem::path& folder);

// A path of exactly `length` bytes under `root` that ends in the file name `name`, its folders
// made (folders of 200 bytes, then one that takes up the rest). For the longest paths the system
// takes: 4095 bytes, as its limit of 4096 counts the ending NUL byte.
std::filesystem::path path_of_length(const std::filesystem::path& root, size_t length, const std::string& name);

// Waits until `path` exists, as a sign a background program has done its part; false once
// `limit` has passed (generous: the machine may be busy).
[[nodiscard]] bool wait_for_file(const std::filesystem::path& path,
                                 std::chrono::milliseconds limit = patient_limit);

}  // namespace testing_support
