/*
 * Parses a ZIP archive's raw bytes directly, so tests can inspect header fields exactly as they
 * are stored. `central_directory` finds the end-of-central-directory record, walks each central
 * record, and follows its offset to the matching local header. `entries` uses libarchive to read
 * back each entry's uncompressed contents. Every read goes through `little_endian`, which
 * bounds-checks it, so truncated or malformed input throws instead of reading past the end.
 */
#include "stills/zip_reading.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace zip_reading {
namespace {

// Assembles `width` bytes, least significant first. For example, the bytes 50 4b 01 02 read with
// width 4 give 0x02014b50.
uint32_t little_endian(const std::string& bytes, size_t offset, size_t width) {
  if (offset + width > bytes.size()) throw std::runtime_error("ZIP cut short");
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  }
  return value;
}

struct ReadFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

}  // namespace

CentralDirectory central_directory(const std::string& bytes) {
  // `rfind` takes the last end-of-central-directory signature in the bytes. From that record,
  // offset 10 holds the entry count, offset 16 the directory's start and offset 20 the archive
  // comment length.
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  CentralDirectory directory;
  directory.archive_comment_length = static_cast<uint16_t>(little_endian(bytes, end + 20, 2));
  directory.has_zip64_end = bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos;
  const uint32_t count = little_endian(bytes, end + 10, 2);
  size_t offset = little_endian(bytes, end + 16, 4);
  for (uint32_t i = 0; i < count; ++i) {
    if (little_endian(bytes, offset, 4) != 0x02014b50) throw std::runtime_error("bad record");
    CentralRecord record;
    // Offset 5 is the high byte of the "version made by" field, which names the host system.
    record.made_by_system = static_cast<uint8_t>(little_endian(bytes, offset + 5, 1));
    record.flags = static_cast<uint16_t>(little_endian(bytes, offset + 8, 2));
    record.method = static_cast<uint16_t>(little_endian(bytes, offset + 10, 2));
    record.dos_time = static_cast<uint16_t>(little_endian(bytes, offset + 12, 2));
    record.dos_date = static_cast<uint16_t>(little_endian(bytes, offset + 14, 2));
    record.size = little_endian(bytes, offset + 24, 4);
    const uint32_t name_length = little_endian(bytes, offset + 28, 2);
    const uint32_t extra_length = little_endian(bytes, offset + 30, 2);
    record.comment_length = static_cast<uint16_t>(little_endian(bytes, offset + 32, 2));
    // The upper 16 bits of the external attributes hold the Unix mode.
    record.unix_mode = little_endian(bytes, offset + 38, 4) >> 16;
    record.name = bytes.substr(offset + 46, name_length);
    // Each extra field is a 2-byte tag followed by a 2-byte data size, and the loop advances by 4
    // plus that size. A field whose 4-byte header would not fit inside `extra_length` ends the
    // loop.
    for (size_t extra = offset + 46 + name_length; extra + 4 <= offset + 46 + name_length + extra_length;
         extra += 4 + little_endian(bytes, extra + 2, 2)) {
      record.extra_tags.push_back(static_cast<uint16_t>(little_endian(bytes, extra, 2)));
      // Flags, then the modification time when bit 0 is set.
      if (record.extra_tags.back() == 0x5455 && (little_endian(bytes, extra + 4, 1) & 1) != 0) {
        record.extended_mtime = little_endian(bytes, extra + 5, 4);
      }
    }
    const size_t local = little_endian(bytes, offset + 42, 4);
    if (little_endian(bytes, local, 4) != 0x04034b50) throw std::runtime_error("bad local header");
    record.local_dos_time = static_cast<uint16_t>(little_endian(bytes, local + 10, 2));
    record.local_dos_date = static_cast<uint16_t>(little_endian(bytes, local + 12, 2));
    directory.records.push_back(std::move(record));
    // Records are packed back to back, with the 46 fixed bytes followed by the variable-length
    // name, extra data and comment.
    offset += 46 + name_length + extra_length + directory.records.back().comment_length;
  }
  return directory;
}

std::vector<std::pair<std::string, std::string>> entries(const std::filesystem::path& zip) {
  // `ReadFree` frees the reader on every exit, including the throws below.
  const std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(reader.get()));
  }
  std::vector<std::pair<std::string, std::string>> contents;
  archive_entry* entry = nullptr;
  // The loop stops at the first header result other than ARCHIVE_OK, which includes the normal
  // ARCHIVE_EOF.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    std::string bytes;
    char buffer[1 << 16];
    la_ssize_t count = 0;
    // `archive_read_data` returns 0 at the end of an entry and a negative value on error, and the
    // error case is checked after the loop.
    while ((count = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<size_t>(count));
    }
    if (count < 0) throw std::runtime_error(archive_error_string(reader.get()));
    contents.emplace_back(archive_entry_pathname(entry), std::move(bytes));
  }
  return contents;
}

}  // namespace zip_reading
