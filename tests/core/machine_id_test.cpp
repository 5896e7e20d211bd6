// The machine id the records name: the first of the system's files that holds one.

#include "core/machine_id.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::write_file;

// Each case writes up to two files, one as machine-id and one as dbus-machine-id, and expects the
// id that core::machine_id names, if any.
TEST(MachineId, TheFirstFileThatHoldsOneNamesTheMachine) {
  const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  const std::string other = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string_view what;
    std::optional<std::string> first, second;  // the two files' contents; none: no such file
    std::optional<std::string> named;
  };
  // A trailing line break is dropped, but a trailing blank rejects the id. A missing or empty
  // first file, or one still saying "uninitialized", falls through to the second. Capital letters
  // and a 31-character id are both rejected, leaving no id.
  const std::vector<Case> cases = {
      {"the first file, as the system writes it", id + "\n", other + "\n", id},
      {"without its line end", id, std::nullopt, id},
      {"no first file: the second one", std::nullopt, other + "\n", other},
      {"a system still at its first boot: the second one", "uninitialized\n", other + "\n", other},
      {"an empty first file: the second one", "", other + "\n", other},
      {"neither file", std::nullopt, std::nullopt, std::nullopt},
      {"capitals, then a digit short: neither is a machine id", "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n",
       id.substr(1) + "\n", std::nullopt},
      {"a blank after it", id + " \n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so no file from an earlier case is read.
    testing_support::TempDir dir;
    if (c.first) write_file(dir / "machine-id", *c.first);
    if (c.second) write_file(dir / "dbus-machine-id", *c.second);
    // The order of the paths is the order they are tried in.
    EXPECT_EQ(core::machine_id({dir / "machine-id", dir / "dbus-machine-id"}), c.named);
  }
}

}  // namespace
