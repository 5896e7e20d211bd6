#pragma once
// The Lookbook Package's own files: manifest.json and the ZIP that carries it with the pages.

#include <archive.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "stills/lookbook_document.h"
#include "stills/zip_output.h"

namespace lookbook_export {

struct LookbookManifest {
  PdfDocumentProbe document;  // id, title, size, aspect ratio and orientation
  uint32_t pages_count = 0;
};

// id, title, pagesCount, version "1.0", document {width, height, aspectRatio, orientation} and
// the fixed settings {layout "auto", autoplay false, autoplayInterval 5000, theme "dark"}.
nlohmann::ordered_json to_json(const LookbookManifest& manifest);

// Two-space indent, UTF-8 as is, no line break after the last "}".
std::string manifest_text(const LookbookManifest& manifest);

// Creates or replaces the file; the error is the system's text.
[[nodiscard]] Result<void> write_manifest_file(const std::filesystem::path& path,
                                               std::string_view text);

// The ZIP writer --------------------------------------------------------------------------

struct ArchiveFree {
  void operator()(archive* zip) const { archive_write_free(zip); }
};

// libarchive's writer and the output it writes through (zip_output.h).
struct ZipWriter {
  std::unique_ptr<ZipOutput> output;  // declared first, so that it outlives the writer
  std::unique_ptr<archive, ArchiveFree> zip;
  archive* get() const { return zip.get(); }
};

// Deflate, no ZIP64 (an entry of 4 GiB or more is refused), no padding after the end. The
// archive starts at the descriptor's current offset; the descriptor must be a seekable file,
// and stays open and owned by the caller.
[[nodiscard]] Result<ZipWriter> open_zip_writer(int descriptor);

// The moment of writing, given to every entry: the extended timestamp holds it as it is, the
// MS-DOS date and time fields its UTC calendar time.
std::time_t zip_time_now();

// A regular file entry, mode 0100644, of `size` bytes.
[[nodiscard]] Result<void> start_zip_entry(archive* zip, std::string_view name, uint64_t size,
                                           std::time_t modified);
[[nodiscard]] Result<void> write_zip_bytes(archive* zip, std::string_view bytes);
// Writes the central directory, with every entry's MS-DOS date and time in UTC.
[[nodiscard]] Result<void> finish_zip(ZipWriter& zip);

// Before any work: an existing output file this user may not write is refused with
// "No se pudo crear el archivo ZIP: {system text}".
[[nodiscard]] Result<void> refuse_unwritable_zip(const std::string& output_path);

// "manifest.json" from T, then each page n from 1 to `pages` as "pages/" + its file name, into
// a new file that replaces the output only once complete.
[[nodiscard]] Result<void> write_lookbook_zip(const std::filesystem::path& output,
                                              const std::filesystem::path& manifest_file,
                                              const std::filesystem::path& pages_dir,
                                              uint32_t pages);

}  // namespace lookbook_export
