// The body of `path_exists`: whether anything is at a path. A batch names its outputs without a
// save dialog, so the page asks before it writes, and takes another name where something is.
// Unlike the file-system plugin this is not bound to the page's scopes: outputs are written
// beside their sources, wherever those are (a drive under /media, the temporary folder).

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/bodies.h"
#include "core/files.h"
#include "core/os_error.h"

command_bodies::Answer command_bodies::path_exists(const std::string& path) {
  namespace fs = std::filesystem;
  if (core::holds_nul_byte(path)) return false;  // names no file at all
  std::error_code error;
  // A symbolic link counts as itself, even one that points nowhere: a file written under its
  // name would replace it.
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return fail(fmt::format("No se pudo comprobar si existe {}: {}", path, core::os_error_text(error.value())));
  return true;
}
