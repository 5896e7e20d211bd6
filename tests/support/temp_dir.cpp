/*
 * Gives each test a private folder under the system temporary folder, plus the small file
 * operations that tests run inside it. TempDir owns the folder from mkdtemp until a recursive
 * removal that ignores errors. The free functions write, read, list and wait on paths, and the
 * writers throw std::runtime_error when the output stream fails.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
  // and its data() is passed.
  std::string pattern = (fs::temp_directory_path() / "solvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be fully removed.
  fs::remove_all(path_, ignored);
}

fs::path write_file(const fs::path& path, std::string_view contents) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

fs::path write_script(const fs::path& path, std::string_view body) {
  write_file(path, body);
  // Owner read, write and exec, plus read and exec for group and others (0755), so the fake can be
  // started as a program.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, because its buffer gives the output
  // stream no characters.
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> file_names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // Incrementing with an error_code ends the loop on a failure instead of throwing, so a folder
  // that vanishes gives the names gathered so far.
  for (fs::directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
    names.insert(item->path().filename().string());
  }
  return names;
}

fs::path path_of_length(const fs::path& root, size_t length, const std::string& name) {
  fs::path folder = root;
  // The bytes left for the last folder are the total, minus the folder so far, two separators and
  // the name.
  const auto rest = [&] { return length - folder.native().size() - 2 - name.size(); };
  while (rest() > 250) folder /= std::string(200, 'd');
  // Example: a root of 20 bytes, length 4095 and an 8-byte name leave 4065, so 19 folders of 200
  // (201 with the separator) are added to reach 3839, then 246 'e' bytes, making 3839+1+246+1+8 =
  // 4095.
  folder /= std::string(rest(), 'e');
  fs::create_directories(folder);
  return folder / name;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ignored;
  while (!fs::exists(path, ignored)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
