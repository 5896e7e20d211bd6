#pragma once
// Reading back the ZIP files the lookbook writes: the central directory as stored, and the
// entries' contents.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zip_reading {

struct CentralRecord {
  std::string name;
  uint8_t made_by_system = 0;  // 3: Unix
  uint16_t method = 0;         // 8: Deflate
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t unix_mode = 0;  // the high half of the external attributes
  uint64_t size = 0;
  std::vector<uint16_t> extra_tags;
  std::optional<uint32_t> extended_mtime;  // the modification time of the "UT" extra field
  uint16_t comment_length = 0;
  uint16_t local_dos_time = 0;  // the same fields in the entry's local header
  uint16_t local_dos_date = 0;
};

struct CentralDirectory {
  std::vector<CentralRecord> records;
  uint16_t archive_comment_length = 0;
  bool has_zip64_end = false;
};

// Throws std::runtime_error when the bytes hold no readable central directory.
CentralDirectory central_directory(const std::string& zip_bytes);

// Entries in archive order, each with its uncompressed bytes (read with libarchive).
std::vector<std::pair<std::string, std::string>> entries(const std::filesystem::path& zip);

}  // namespace zip_reading
