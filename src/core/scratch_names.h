#pragma once
// The names this program gives its temporary files and folders, and how they are told apart
// from every other name: a start after a kill removes nothing that is not named so
// (core/scratch_paths).

#include <sys/types.h>

#include <string>
#include <string_view>

namespace core {

// The part of a temporary name that keeps it apart from every other, also from those of another
// instance that has the same process id in another pid namespace: "{pid}-{random}", the random
// part 8 characters of [0-9a-z].
std::string scratch_name_part();

// The extension of the hidden temporary file beside an output: ".{output name}.{name part}.part".
inline constexpr std::string_view partial_file_extension = ".part";

enum class ScratchKind { none, file, folder };

// What this program makes under the name `name` for the process `pid`, by the name alone:
//   ".{output name}.{pid}-{random}.part", a file beside an output (the output's name shortened
//   or left out where the name would be too long);
//   "quorvex-lookbook-{pid}-XXXXXX" and "quorvex-compressor-{pid}-XXXXXX" (mkdtemp), folders;
//   "quorvex-decode-{pid}-{random}-{file name}.png", "quorvex-vidstab-{pid}-{random}-{stem}.trf",
//   "quorvex-stabilized-{pid}-{random}-{stem}.mov" and "quorvex-gyroflow-{pid}-{random}-{stem}.mov",
//   files (the file name or stem may be cut short).
// `none` for every other name, and for a name of another process's id.
ScratchKind scratch_name_kind(std::string_view name, pid_t pid);

}  // namespace core
