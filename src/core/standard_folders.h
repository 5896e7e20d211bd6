#pragma once
// The folders the system and the user's environment name for an application's files: one rule
// each, for every part of the program.

#include <filesystem>

namespace core {

// The user's data folder, by the base-directory rules: $XDG_DATA_HOME when it is an absolute
// path (a relative one is ignored: read against whatever folder a run works in, it would name
// another folder each time), else ~/.local/share.
std::filesystem::path user_data_folder();

// The application's data folder, where settings.json and the records of temporaries lie: the
// user's data folder's folder named by the application's identifier (com.solvane.tools).
std::filesystem::path application_data_folder();

// The system temporary folder: $TMPDIR when it is set and not empty (as given, also relative),
// else /tmp. Whether it exists yet is the concern of whoever writes there.
std::filesystem::path system_temporary_folder();

}  // namespace core
