// The walk to a folder of the application's own: which ways are safe from other users, where
// links lead, and what is made. Root runs with folders of the ordinary user 65534 (nobody, whose
// group nogroup is its primary group) where a case needs another user.

#include "core/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;
constexpr gid_t others_group = 65534;  // nogroup: nobody's primary group

// Every entry under the folder, links not followed, with its mode.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    entries.insert(item.path().lexically_relative(folder).string() + " " + std::to_string(info.st_mode));
  }
  return entries;
}

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// The application's records folder asked for in a folder "data" of the owner, group and mode
// given.
fs::path in_data_folder(const fs::path& base, uid_t owner, gid_t group, mode_t mode) {
  fs::create_directory(base / "data");
  EXPECT_EQ(::chown((base / "data").c_str(), owner, group), 0);
  set_mode(base / "data", mode);
  return base / "data" / "app" / "records";
}

// An access control list on the folder that lets the user `user` write it (setfacl -m
// u:{user}:rwx), in the kernel's own format; false where the file system takes none.
bool let_user_write(const fs::path& folder, uid_t user) {
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  constexpr uint32_t none = UINT32_MAX;
  const Entry entries[] = {{0x01, 7, none}, {0x02, 7, user}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
  std::string bytes(4, '\0');
  bytes[0] = 2;  // version
  bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return ::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

struct Case {
  std::string_view what;
  // Lays out folders under `base`; answers the folder to open (two levels of the application's),
  // or none where the case cannot be laid out on this system.
  std::function<fs::path(const fs::path& base)> arrange;
  // Where the opened folder lies below `base`; empty when it is refused.
  std::string lands;
  bool needs_root = false;
};

TEST(OwnFolder, OpensOnlyFoldersNoOtherUserCanChangeAndWritesWhereTheWayLed) {
  const std::vector<Case> cases = {
      {"folders still missing are made, each for this user alone",
       [](const fs::path& base) { return base / "data" / "app" / "records"; }, "data/app/records"},
      {"a link on the way, to a folder elsewhere",
       [](const fs::path& base) {
         fs::create_directory(base / "real");
         fs::create_directory_symlink(base / "real", base / "data");
         return base / "data" / "app" / "records";
       },
       "real/app/records"},
      {"a relative link that climbs out of its folder, to a link to a folder",
       [](const fs::path& base) {
         fs::create_directories(base / "a" / "b");
         fs::create_directory(base / "real");
         fs::create_directory_symlink("real", base / "to-real");
         fs::create_directory_symlink("../../to-real", base / "a" / "b" / "data");
         return base / "a" / "b" / "data" / "app" / "records";
       },
       "real/app/records"},
      {"a loop of links",
       [](const fs::path& base) {
         fs::create_directory_symlink("two", base / "one");
         fs::create_directory_symlink("one", base / "two");
         return base / "one" / "app" / "records";
       }},
      {"the application's folder is a link, to a folder of this user's",
       [](const fs::path& base) {
         fs::create_directories(base / "data");
         fs::create_directory(base / "real");
         fs::create_directory_symlink(base / "real", base / "data" / "app");
         return base / "data" / "app" / "records";
       }},
      {"the application's folder is a file",
       [](const fs::path& base) {
         testing_support::write_file(base / "data" / "app", "");
         return base / "data" / "app" / "records";
       }},
      {"a folder every user may write",
       [](const fs::path& base) { return in_data_folder(base, ::geteuid(), ::getegid(), 0777); }},
      {"a folder every user may write, sticky as /tmp",
       [](const fs::path& base) { return in_data_folder(base, ::geteuid(), ::getegid(), 01777); }, "data/app/records"},
      {"root's folder that only root's private group may write",
       [](const fs::path& base) { return in_data_folder(base, 0, 0, 0775); }, "data/app/records", true},
      {"root's folder that a group with another member may write",
       [](const fs::path& base) { return in_data_folder(base, 0, others_group, 0775); }, "", true},
      {"root's folder that a group with another member may write, sticky",
       [](const fs::path& base) { return in_data_folder(base, 0, others_group, 01775); }, "data/app/records", true},
      {"root's folder whose access list lets another user write",
       [](const fs::path& base) {
         fs::create_directory(base / "data");
         if (!let_user_write(base / "data", other_user)) return fs::path();  // no access lists here
         return base / "data" / "app" / "records";
       },
       "", true},
      {"root's application folder that its group, with another member, may write",
       [](const fs::path& base) {
         fs::create_directories(base / "data" / "app");
         EXPECT_EQ(::chown((base / "data" / "app").c_str(), 0, others_group), 0);
         set_mode(base / "data" / "app", 0770);
         return base / "data" / "app" / "records";
       },
       "", true},
      {"a link of another user's on the way",
       [](const fs::path& base) {
         fs::create_directory(base / "real");
         fs::create_directory_symlink(base / "real", base / "data");
         EXPECT_EQ(::lchown((base / "data").c_str(), other_user, other_user), 0);
         return base / "data" / "app" / "records";
       },
       "", true},
      {"a folder of another user's on the way",
       [](const fs::path& base) { return in_data_folder(base, other_user, other_user, 0755); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    testing_support::TempDir base;
    const fs::path folder = c.arrange(base.path());
    if (folder.empty()) {
      std::cout << "skipped, the system cannot lay it out: " << c.what << "\n";
      continue;
    }
    const std::set<std::string> before = tree(base.path());
    Result<core::UniqueFd> opened = core::open_own_folder(folder, 2);
    if (c.lands.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(tree(base.path()), before) << "nothing is made";
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    const int made = ::openat(opened->get(), "probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(fs::is_regular_file(base / c.lands / "probe"));
    for (const fs::path& own : {base / c.lands, (base / c.lands).parent_path()}) {
      struct stat info {};
      ASSERT_EQ(::lstat(own.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u) << own;
      EXPECT_EQ(info.st_uid, ::geteuid()) << own;
    }
  }
}

}  // namespace
