#pragma once
// File-system steps that several exports share.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

// True when the path holds a NUL byte: the system would read it only up to that byte, which
// names another file. Such a path names no file at all.
inline bool holds_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// A small file read whole with plain system calls; none when it cannot be opened or read. A
// /proc entry may vanish while it is read: that is an answer here, where a stream would throw.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The file `name` in the open folder `folder` (or AT_FDCWD), when it is of this user's own, read
// whole, for data that others could have placed: only a regular file (a link is not followed,
// and a FIFO or device is never waited on) owned by the effective user and holding at most
// `max_bytes`. None otherwise, or when it cannot be read.
std::optional<std::string> read_own_regular_file(int folder, const char* name, size_t max_bytes);

// The longest file name the usual file systems take, in bytes.
inline constexpr size_t max_file_name_bytes = 255;

// `before`, `part` and `after` joined, `part` shortened at a UTF-8 character boundary (or left
// out) so that the name stays within `limit` bytes where that is possible. For temporary names
// made from a user's file name.
std::string name_within_limit(std::string_view before, std::string_view part, std::string_view after,
                              size_t limit = max_file_name_bytes);

// The longest file name the folder that is to hold `path` takes, in bytes; a folder not made yet
// takes what the nearest one above it takes. None when the system cannot tell.
std::optional<size_t> longest_name_in_folder_of(const std::filesystem::path& path);

// The folders that making `folder` with its missing parents makes, outermost first; none when it
// exists. A path that cannot be looked up (too long, a file on the way, out of reach) counts as
// missing: making it then fails in the system's words.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

// Refuses, before any is made, the folders still missing on the way to `folder` when one of
// them cannot be made for its length: a name longer than the nearest existing folder takes, or
// a path longer than the system takes. The error is the system's text ("File name too long (os
// error 36)"). The output's folders are made by core::OutputFolders (core/output_file).
[[nodiscard]] Result<void> refuse_unmakeable_folders(const std::filesystem::path& folder);

}  // namespace core
