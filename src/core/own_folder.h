#pragma once
// A folder where this process keeps files of its own (the records of its temporaries), safe from
// other users: root, run with an ordinary user's data folder (sudo keeping HOME), must neither
// write through a link that user placed nor make anything in that user's folders.

#include <filesystem>
#include <optional>

namespace core {

// `folder` (absolute), made where missing (mode 0700), when no other user can change what lies
// on its way: each folder from `/` down, and each link on the way as given, belongs to this user
// or to root, and no folder is open to every user without the sticky bit (as /tmp has). The
// last `own_levels` folders are the application's own: real folders (no links) of this user's.
// Answers the folder with the links above those resolved, so that later writes go to the folder
// checked; none when `folder` is not such a folder or cannot be made. Nothing is made in a
// folder that another user could change.
std::optional<std::filesystem::path> own_folder(const std::filesystem::path& folder, int own_levels);

}  // namespace core
