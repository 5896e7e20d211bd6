#pragma once
// A folder where this process keeps files of its own (the records of its temporaries, the
// settings), safe from other users: root, run with an ordinary user's data folder (sudo keeping
// HOME) or with it under a folder that a group of other users may write, must neither write
// through a link another user placed nor make anything in folders another user may change.

#include <filesystem>

#include "core/result.h"
#include "core/unique_fd.h"

namespace core {

// `folder` (absolute) opened, made where missing (mode 0700), when no other user can change
// what lies on its way. The way is walked from `/` one name at a time, each folder opened
// without following a link and checked through its open descriptor, so that what is checked is
// what the next step and the caller use: a folder renamed, or a link put in its place, after
// the check changes nothing for the caller, who makes, renames and removes its files in the
// answered descriptor (openat, renameat, unlinkat) and never through the path again.
//
// On the way, each folder belongs to this user or to root, and no other user may write it; a
// link belongs to this user or to root and is followed, its target walked and checked the same
// way. Other users may write a folder, unless it is sticky (each may then rename or remove only
// its own entries, as in /tmp), when
//   - every user may write it;
//   - its group may write it and that group has a member other than the folder's owner, as
//     OpenSSH's strict modes count it: the owner must be the group's only member, both among
//     the users listed in the group and among the users whose primary group it is, and a group
//     with no member at all counts as others' (setgid programs write for whoever runs them), so
//     that only a private group of the owner's keeps a folder its group may write;
//   - it has an access control list whose mask lets others than the owner write (a named user
//     or group may then write it).
// Members are those the system's user database lists (getgrgid, getpwent): a directory service
// that does not list its users cannot be counted. The last `own_levels` folders are the application's own:
// real folders (no links) of this user's. Nothing is made in a folder that fails the check.
//
// Answers the last folder opened for reading (listing it, flushing it); else the reason:
// "{folder}: another user could change it", or the system's text.
[[nodiscard]] Result<UniqueFd> open_own_folder(const std::filesystem::path& folder, int own_levels);

}  // namespace core
