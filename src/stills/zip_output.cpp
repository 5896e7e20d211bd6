/*
 * Passes libarchive's ZIP bytes straight to a file descriptor until hold_back is called, then
 * collects the rest (the central directory and end record) in memory. write_held_back_in_utc walks
 * that held directory and, for each entry with an extended timestamp, rewrites the four MS-DOS
 * date and time bytes in two places: the entry's local header, already on disk, through pwrite at
 * start_ plus its offset, and the held central record. It then appends the held bytes. written_
 * counts the bytes passed through and must equal the end record's directory offset, so holding has
 * to begin exactly where the central directory starts.
 */
#include "stills/zip_output.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "core/os_error.h"

namespace lookbook_export {
namespace {

// Compared with the first four little-endian bytes of each central record and of the end record,
// as the ZIP format lays them out.
constexpr uint32_t central_record_signature = 0x02014b50;
constexpr uint32_t end_record_signature = 0x06054b50;
// The fixed part of a central record; its name, extra field and comment follow it, with lengths at
// offsets 28, 30 and 32.
constexpr size_t central_record_bytes = 46;
constexpr size_t end_record_bytes = 22;  // the archive has no comment
constexpr uint32_t extended_timestamp_tag = 0x5455;
// Signature 4 + version 2 + flags 2 + method 2 = 10 bytes into a local header, where its time then
// date begin.
constexpr size_t local_header_dos_fields = 10;
// Signature 4 + version made by 2 + version needed 2 + flags 2 + method 2 = 12 bytes into a
// central record.
constexpr size_t central_record_dos_fields = 12;

// Assembles `width` bytes (at most 4) lowest first; the caller keeps offset + width within
// `bytes`. For example, bytes 0x34 0x12 with width 2 give 0x1234.
uint32_t read_le(std::string_view bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Going through unsigned char keeps a byte above 0x7F from sign-extending into the higher
    // bits.
    value |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  }
  return value;
}

// The four bytes as both records hold them: time, then date, each little-endian.
std::string dos_fields(uint32_t date_time) {
  std::string bytes(4, '\0');
  // The lowest byte goes first, so the low half (time) fills bytes 0–1 and the date fills bytes
  // 2–3; 0x12345678 becomes 78 56 34 12.
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((date_time >> (8 * i)) & 0xFF);
  return bytes;
}

// The modification time of an extended timestamp among these extra fields, when there is one.
std::optional<uint32_t> extended_mtime(std::string_view extra) {
  // Each field is a 2-byte tag and a 2-byte length, then its data; a tail shorter than 4 bytes
  // ends the walk.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint32_t tag = read_le(extra, at, 2);
    const size_t length = read_le(extra, at + 2, 2);
    // A field whose stated length runs past the end stops the search with nothing rather than
    // reading beyond it.
    if (at + 4 + length > extra.size()) return std::nullopt;
    // Flags first; bit 0 says that the modification time follows.
    if (tag == extended_timestamp_tag && length >= 5 && (read_le(extra, at + 4, 1) & 1) != 0) {
      // length >= 5 guarantees the flag byte plus these four bytes of seconds since the Unix
      // epoch.
      return read_le(extra, at + 5, 4);
    }
    at += 4 + length;
  }
  return std::nullopt;
}

// Repeats write until every byte is out, retrying on EINTR; a write of zero bytes is reported as
// EIO so the loop cannot spin forever.
Result<void> write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(core::os_error_text(errno));
    if (written == 0) return fail(core::os_error_text(EIO));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// pwrite leaves the descriptor's file offset where it was, so patching local headers does not
// disturb the sequential writes that follow.
Result<void> write_at(int descriptor, uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(core::os_error_text(errno));
    if (written == 0) return fail(core::os_error_text(EIO));
    bytes.remove_prefix(static_cast<size_t>(written));
    // The offset advances with the consumed prefix, so a partial write resumes right after what
    // landed.
    offset += static_cast<uint64_t>(written);
  }
  return {};
}

}  // namespace

// tm_year counts from 1900, so 80 is 1980 and 207 is 2107, the 7-bit year field's 0 to 127; tm_mon
// is zero-based, hence the +1. For example, tm_hour 13, tm_min 45 and tm_sec 31 give a time of
// 13<<11 | 45<<5 | 15 = 28079.
uint32_t dos_date_time_utc(std::time_t moment) {
  constexpr uint32_t earliest = (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  // Year field 127, month 12, day 31, 23:59 and a seconds field of 29, which stands for 58
  // seconds.
  constexpr uint32_t latest = (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  std::tm utc{};
  // A moment gmtime_r cannot convert is treated like one before 1980.
  if (gmtime_r(&moment, &utc) == nullptr || utc.tm_year < 80) return earliest;
  if (utc.tm_year > 207) return latest;
  const uint32_t date = uint32_t(utc.tm_year - 80) << 9 | uint32_t(utc.tm_mon + 1) << 5 | uint32_t(utc.tm_mday);
  const uint32_t time = uint32_t(utc.tm_hour) << 11 | uint32_t(utc.tm_min) << 5 | uint32_t(utc.tm_sec / 2);
  return date << 16 | time;
}

// Records the current offset as start_, because local header offsets in the directory count from
// the archive's first byte, not the file's. lseek fails on a pipe, so an unseekable descriptor is
// refused here.
Result<ZipOutput> ZipOutput::open(int descriptor) {
  const off_t start = ::lseek(descriptor, 0, SEEK_CUR);
  if (start < 0) return fail(core::os_error_text(errno));
  return ZipOutput(descriptor, static_cast<uint64_t>(start));
}

// While holding, bytes only go into held_, and the full length is reported as taken. Otherwise
// they are written and counted in written_, which therefore equals the archive-relative offset of
// the first held byte.
la_ssize_t ZipOutput::write_callback(archive* zip, void* self, const void* buffer, size_t length) {
  auto& output = *static_cast<ZipOutput*>(self);
  const std::string_view bytes(static_cast<const char*>(buffer), length);
  if (output.holding_) {
    output.held_.append(bytes);
    return static_cast<la_ssize_t>(length);
  }
  if (Result<void> written = write_all(output.descriptor_, bytes); !written) {
    // The text goes in as a "%s" argument so it is never read as a format string.
    archive_set_error(zip, EIO, "%s", written.error().c_str());
    // -1 tells libarchive that the write failed.
    return -1;
  }
  output.written_ += length;
  return static_cast<la_ssize_t>(length);
}

Result<void> ZipOutput::write_held_back_in_utc() {
  const std::string_view held = held_;
  // The held bytes must end in the 22-byte end record exactly, which holds only when the archive
  // has no comment.
  if (held.size() < end_record_bytes ||
      read_le(held, held.size() - end_record_bytes, 4) != end_record_signature) {
    return fail("el ZIP no termina en su directorio central");
  }
  const std::string_view end = held.substr(held.size() - end_record_bytes);
  // The total entry count sits at offset 10 of the end record.
  const uint32_t entries = read_le(end, 10, 2);
  // The directory size (offset 12) must cover every held byte before the end record, and its
  // offset (16) must equal written_. For example, with 5000 bytes passed through and a 300-byte
  // directory, held_ is 322 bytes and the record reads 300 and 5000.
  if (read_le(end, 12, 4) != held.size() - end_record_bytes || read_le(end, 16, 4) != written_) {
    return fail("el directorio central del ZIP no está donde se esperaba");
  }

  size_t at = 0;
  for (uint32_t entry = 0; entry < entries; ++entry) {
    // Each record's fixed part must fit before the end record and open with its signature.
    if (at + central_record_bytes > held.size() - end_record_bytes ||
        read_le(held, at, 4) != central_record_signature) {
      return fail("el directorio central del ZIP está dañado");
    }
    const size_t name_length = read_le(held, at + 28, 2);
    const size_t extra_length = read_le(held, at + 30, 2);
    const size_t comment_length = read_le(held, at + 32, 2);
    // The local header's offset, counted from the archive's start, sits at offset 42 of the
    // central record.
    const uint32_t local_header = read_le(held, at + 42, 4);
    const size_t record_bytes = central_record_bytes + name_length + extra_length + comment_length;
    if (at + record_bytes > held.size() - end_record_bytes) {
      return fail("el directorio central del ZIP está dañado");
    }
    // A local header's fixed part is 30 bytes; it must lie wholly within what has already reached
    // the file, so the 4-byte patch lands on written data.
    if (uint64_t{local_header} + 30 > written_) return fail("el directorio central del ZIP está dañado");
    const std::string_view extra = held.substr(at + central_record_bytes + name_length, extra_length);
    if (const std::optional<uint32_t> mtime = extended_mtime(extra)) {
      const std::string fields = dos_fields(dos_date_time_utc(static_cast<std::time_t>(*mtime)));
      // The on-disk local header is patched first; if that fails, nothing held is written and the
      // error is returned.
      if (Result<void> local = write_at(descriptor_, start_ + local_header + local_header_dos_fields, fields);
          !local) {
        return local;
      }
      // The same four bytes in the held central record; the size is unchanged, so every record
      // offset computed from `held` still holds.
      held_.replace(at + central_record_dos_fields, fields.size(), fields);
    }
    at += record_bytes;
  }
  // Appended at the descriptor's current offset, right after the passed-through bytes, since the
  // pwrite calls did not move it.
  if (Result<void> written = write_all(descriptor_, held_); !written) return written;
  written_ += held_.size();
  held_.clear();
  // Later callback bytes go straight to the file again.
  holding_ = false;
  return {};
}

}  // namespace lookbook_export
