#pragma once
// File-system steps that several exports share.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace core {

// True when the path holds a NUL byte: the system would read it only up to that byte, which
// names another file. Such a path names no file at all.
inline bool holds_nul_byte(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Creates the output's folder with its missing parents; a bare file name needs none. The error
// is "No se pudo crear la carpeta de salida ({folder}): {system text}". A folder holding a NUL
// byte is refused: the system would read it only up to that byte, another folder.
[[nodiscard]] Result<void> create_output_folder(const std::filesystem::path& output);

}  // namespace core
