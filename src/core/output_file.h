#pragma once
// How every export writes its output file, in one place.
//
// The output path is followed through its symbolic links to the file it names (the target), as
// a program writing the path in place would. An existing target that this user may not write
// (a read-only file) is refused, as a program opening it for writing would be. The bytes go to
// a hidden temporary file beside the target, which replaces the target only once complete: a
// failed export leaves neither a partial file nor a damaged earlier one, and the new file takes
// the permission bits of the one it replaces. Only when the temporary file could not replace
// the target (the folder takes no new file, or a sticky folder keeps another user's file from
// being replaced) is the target written in place; that case alone can leave a partial file.
// The temporary file is a scratch path (core/scratch_paths): a close or the next start after a
// kill removes it.
// Refused: the export's own input (same device and inode); a target that is neither a regular
// file nor a folder (a device, FIFO or socket would be replaced by a regular file); and a target
// on a kernel file system, or in a folder still to be made there (see OutputTarget:
// /proc/self/fd/1 and /dev/stdout are this process's or ffmpeg's own descriptors, /sys and
// cgroup files are kernel settings). A kernel file is never written in place either.
// The folders made for the output are the export's own until it succeeds (OutputFolders): a
// failed or closed export removes them again.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/scratch_paths.h"

namespace core {

// Refuses an output that names the same file as the input, through links, ".." or another
// hard link: "La salida no puede ser el archivo de entrada: {output}". Runs before any work;
// when either path names no file there is nothing to compare and the output is accepted.
[[nodiscard]] Result<void> refuse_output_onto_input(std::string_view input_path,
                                                    std::string_view output_path);

// Refuses, before any work, an output that names an existing file this user may not write (links
// followed), a new file whose name is longer than its folder takes (a folder not made yet: the
// nearest one above it), a folder still to be made that is too long (refuse_unmakeable_folders),
// or a special file (kind special below): the error is the system's text ("Permission denied (os
// error 13)", "File name too long (os error 36)") or `special_file_text`, which each export
// places in its own could-not-create message. Every other output passes here.
[[nodiscard]] Result<void> refuse_unwritable_output(std::string_view output_path);

// The reason given, inside each export's own "could not create the output file" message, for a
// target that is a device, FIFO or socket, or lies on a kernel file system.
inline constexpr std::string_view special_file_text = "no es un archivo regular";

// The reason given inside "No se pudo crear la carpeta de salida ({folder}): …" for a folder that
// would be made on a kernel file system, where a new folder is a kernel object (a cgroup, a trace
// instance, a configfs item).
inline constexpr std::string_view kernel_folder_text = "es una carpeta del núcleo del sistema";

struct OutputTarget {
  // special: a device, FIFO or socket, or a path on a kernel file system (the file there, its
  // folder, or for a file not made yet the nearest existing folder above it). Kernel file systems
  // are those whose files are the kernel's interfaces rather than stored data: sysfs, cgroup and
  // cgroup2, proc, debugfs, securityfs, configfs, tracefs, bpf, and their like (efivarfs, pstore,
  // selinuxfs, smackfs, binfmt_misc, fusectl, nfsd). Written, such a "file" is a setting, a pipe
  // or a terminal, never an export.
  enum class Kind { absent, file, folder, special };
  std::filesystem::path path;  // absolute, the output's symbolic links followed
  Kind kind = Kind::absent;
  mode_t permissions = 0;  // of the file there (kind file)
  uid_t owner = 0;         // of the file there (kind file)
};

// Follows the output's links to the file they name; a path ending in a separator counts as a
// folder. Errors: the system's text for an empty path or a loop of links, the NUL text for a
// path holding a NUL byte.
[[nodiscard]] Result<OutputTarget> resolve_output_target(const std::filesystem::path& output);

// The file being written, until it is committed onto the target or dropped.
class OutputFile {
 public:
  // Who writes the bytes: this process through `descriptor()`, or a program (ffmpeg) that opens
  // `path()` itself and creates the file there.
  enum class Writer { descriptor, program };

  // Creates the temporary file beside the target (or opens the target in place, as above). A
  // folder is refused with the system's "Is a directory" text, a special file with
  // `special_file_text`, a file this user may not write with the system's text; other errors are
  // the system's text for the new file. For `Writer::program` nothing is left open and `path()`
  // names no file yet. Whatever `target` says, a folder or a file in place that turns out to lie
  // on a kernel file system is refused as special before anything is written or truncated.
  [[nodiscard]] static Result<OutputFile> open(const OutputTarget& target, Writer writer);
  // Both steps, for writers through a descriptor.
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& output);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed, even from a folder moved meanwhile; a
  // target written in place stays.
  ~OutputFile();

  int descriptor() const { return descriptor_; }
  // Where a program writes the bytes: the temporary file, or the target itself when written in
  // place. A temporary path beside the target that would be longer than the system takes is
  // given through this process's descriptor of the folder (/proc/{pid}/fd/{n}/{name}).
  const std::filesystem::path& path() const { return path_; }
  bool in_place() const { return folder_ < 0; }
  // A regular file stands where the bytes went (a program's output exists).
  bool holds_file() const;

  // Writes all of `bytes`; the error is the system's text.
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // Closes the file, gives it the replaced file's permission bits and moves it onto the target,
  // which must still lie in the folder the output names (not moved away meanwhile); the error is
  // the system's text.
  [[nodiscard]] Result<void> commit();

 private:
  OutputFile() = default;

  std::filesystem::path path_;
  std::filesystem::path target_;
  int folder_ = -1;  // the target's folder, holding the temporary file; -1 when in place
  std::string name_;  // the temporary file's name in `folder_`
  mode_t permissions_ = 0;
  bool keep_permissions_ = false;
  int descriptor_ = -1;
  bool done_ = false;  // committed, or nothing of ours left to remove
  ScratchPath scratch_;
};

// The folders made for one export's output: its folder with the missing parents. Until the
// export keeps them (it succeeded), they go again when this object goes (the export failed), or
// at the application's close (remove_output_folders), innermost first and each only while empty
// (rmdir): a folder that was there before, or that took other files meanwhile, stays. Exports of
// this process that make or find the same folder share it: it goes when the last of them lets it
// go without keeping it.
class OutputFolders {
 public:
  // Makes the output's missing folders; a bare file name needs none. The error is "No se pudo
  // crear la carpeta de salida ({folder}): {reason}", the reason the system's text, the NUL text
  // for a folder holding a NUL byte, `kernel_folder_text` for a folder on a kernel file system, or
  // `closing_text` once the close has begun. Every folder still missing is checked first
  // (refuse_unmakeable_folders), and when one cannot be made those made before it go again.
  [[nodiscard]] static Result<OutputFolders> make(const std::filesystem::path& output);

  OutputFolders() = default;
  OutputFolders(OutputFolders&& other) noexcept;
  OutputFolders& operator=(OutputFolders&&) = delete;
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;
  ~OutputFolders();

  // The export succeeded: its folders hold its output and stay.
  void keep();

 private:
  struct Held {
    dev_t device;
    ino_t inode;
  };
  // Lets every held folder go, removing those no other export holds; the registry's lock held.
  void let_go();
  std::vector<Held> held_;  // innermost first
};

// The close path: from now on no output folder is made, and every folder made for an output
// that its export has not kept goes, innermost first, where it is empty. Call it after the
// running work's temporary files went (remove_scratch_paths). Safe to call more than once.
void remove_output_folders();

}  // namespace core
