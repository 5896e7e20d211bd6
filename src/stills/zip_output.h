#pragma once
// Where the lookbook's ZIP writer puts its bytes, and the one correction it makes to them.
//
// Each entry carries the moment of writing twice: in the MS-DOS date and time fields, which have
// no zone and are read as UTC here, and in the extended timestamp ("UT", 0x5455), which holds the
// moment itself and which `unzip` restores. libarchive fills both from one time but writes the
// MS-DOS fields in the local zone. So the central directory is held back in memory while the
// archive closes; every entry's MS-DOS fields, there and in its local header, are then set to
// the UTC calendar time of its own extended timestamp, and the directory is written.

#include <archive.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "core/result.h"

namespace lookbook_export {

// The MS-DOS date (high half) and time (low half) of the moment's UTC calendar time, seconds
// rounded down to even; moments before 1980 give 1980-01-01 00:00:00, after 2107 its last second.
uint32_t dos_date_time_utc(std::time_t moment);

class ZipOutput {
 public:
  // The archive starts at the descriptor's current offset; the descriptor must be a seekable
  // file opened for writing, and stays the caller's.
  [[nodiscard]] static Result<ZipOutput> open(int descriptor);

  // libarchive's write callback; `self` is the ZipOutput. Writes everything, or sets the
  // archive's error to the system's text.
  static la_ssize_t write_callback(archive* zip, void* self, const void* buffer, size_t length);

  // From now on the bytes stay in memory: call it once the last entry is finished, before the
  // archive is closed.
  void hold_back() { holding_ = true; }
  // Corrects the MS-DOS fields and writes what was held back (the central directory and its end
  // record). The error is a short text for the ZIP writer's message.
  [[nodiscard]] Result<void> write_held_back_in_utc();

 private:
  ZipOutput(int descriptor, uint64_t start) : descriptor_(descriptor), start_(start) {}

  int descriptor_ = -1;
  uint64_t start_ = 0;    // the archive's first byte in the file
  uint64_t written_ = 0;  // bytes written to the file so far
  bool holding_ = false;
  std::string held_;
};

}  // namespace lookbook_export
