#pragma once
// Places of the kernel that tests write towards, as root: a cgroup of the test's own and a small
// file system mounted for the test.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace testing_support {

// A cgroup of the test's own, made in the first cgroup or cgroup2 hierarchy mounted here that
// takes a new one (as root, usually), and removed at the end with any cgroup made in it. No path
// when none could be made.
class TestCgroup {
 public:
  TestCgroup();
  ~TestCgroup();
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A setting of the cgroup that its owner may write ("cpu.shares", "cgroup.max.depth" …).
  const std::filesystem::path& setting() const { return setting_; }

 private:
  std::filesystem::path path_, setting_;
};

// A tmpfs of `bytes` mounted over the folder `at` (made when missing), where the files `first`
// (names and bytes) are written, and then filled to the last byte by a file "filler": folders may
// still be made there, but no file takes a byte more. Unmounted at the end. `mounted()` is false
// when this user may not mount one.
class FullDisk {
 public:
  FullDisk(const std::filesystem::path& at, size_t bytes, const std::map<std::string, std::string>& first = {});
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace testing_support
