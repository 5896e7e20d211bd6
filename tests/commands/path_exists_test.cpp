// `path_exists` as the page calls it, through the driver: whatever is at a path counts, a link
// that points nowhere too, since a file written under that name would replace it; a folder the
// user may not search is an error, not a "no".

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/invoke.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::write_file;

std::string answer_for(const std::string& path, const std::vector<std::string>& launcher = {}) {
  auto outcome = testing_support::run_invoke_through(launcher, {"path_exists", json{{"path", path}}.dump()});
  return outcome.out;
}

TEST(PathExists, AnswersForWhateverIsAtThePath) {
  testing_support::TempDir dir;
  write_file(dir / "a - QRX.mp3", "my notes\n");
  fs::create_directory(dir / "folder - QRX.zip");
  fs::create_symlink(dir / "gone.mov", dir / "link - QRX.mov");
  struct Case {
    std::string what;
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {"a file", (dir / "a - QRX.mp3").string(), true},
      {"a folder", (dir / "folder - QRX.zip").string(), true},
      {"a link to nothing", (dir / "link - QRX.mov").string(), true},
      {"nothing", (dir / "b - QRX.mp3").string(), false},
      {"a name under a file", (dir / "a - QRX.mp3" / "c.mp3").string(), false},
      {"a name cut by a NUL byte", (dir / "a - QRX.mp3").string() + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_for(c.path), c.exists ? "resolve true\n" : "resolve false\n");
  }
}

TEST(PathExists, AFolderTheUserMayNotSearchIsAnError) {
  testing_support::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  write_file(locked / "a - QRX.mp3", "notes\n");
  fs::permissions(locked, fs::perms::none);
  // Root may search any folder: the check runs as another user then.
  std::vector<std::string> launcher;
  if (::geteuid() == 0) launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::string answer = answer_for((locked / "a - QRX.mp3").string(), launcher);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(answer, "reject " + json(fmt::format("No se pudo comprobar si existe {}: Permission denied (os error 13)",
                                                 (locked / "a - QRX.mp3").string()))
                                    .dump() +
                        "\n");
}

}  // namespace
