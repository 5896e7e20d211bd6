/*
 * Writes the Lookbook Package's own files: manifest.json, and the ZIP that carries it with the
 * page images. to_json and manifest_text build the manifest from the probe, and
 * write_manifest_file stores it in T. write_lookbook_zip opens an OutputFile and lays a ZipWriter
 * over its descriptor. It writes manifest.json, then pages 1 to n, each read whole before its
 * entry starts, because the header needs the size. finish_zip writes the central directory. Only
 * then does commit replace the output. The entry calls must follow this order: start_zip_entry,
 * write_zip_bytes, the next entry, and finish_zip last.
 */
#include "stills/lookbook_package.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/json.h"
#include "core/output_file.h"
#include "core/os_error.h"
#include "stills/lookbook_pages.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

std::string zip_creation_failure(std::string_view reason) {
  return fmt::format("No se pudo crear el archivo ZIP: {}", reason);
}

// A deleter, so the entry is freed on every return from start_zip_entry.
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// archive_error_string can return null when libarchive has no message, hence the fallback text.
std::string zip_error_text(archive* zip) {
  const char* text = archive_error_string(zip);
  return text != nullptr ? text : "error desconocido del ZIP";
}

// The whole file; the error is the system's text.
Result<std::string> read_whole_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs started while it is open.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return fail(core::os_error_text(errno));
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    // A read interrupted by a signal is simply retried.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // errno is saved before close, which may change it.
      const int error = errno;
      ::close(descriptor);
      return fail(core::os_error_text(error));
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

// A path as the messages quote it: in double quotes, with backslashes, quotes and control
// characters escaped.
std::string quoted_path(const fs::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

Result<void> write_manifest_entry(archive* zip, const fs::path& manifest_file,
                                  std::time_t modified) {
  // The manifest is read whole because start_zip_entry needs its size before any byte is written.
  Result<std::string> bytes = read_whole_file(manifest_file);
  if (!bytes) return fail("No se pudo leer manifest.json: " + bytes.error());
  if (Result<void> started = start_zip_entry(zip, "manifest.json", bytes->size(), modified);
      !started) {
    return fail("No se pudo añadir manifest.json al ZIP: " + started.error());
  }
  if (Result<void> written = write_zip_bytes(zip, *bytes); !written) {
    return fail("No se pudo escribir manifest.json en el ZIP: " + written.error());
  }
  return {};
}

// The page is read whole, written, and released before the next one.
Result<void> write_page_entry(archive* zip, const fs::path& pages_dir, uint32_t page,
                              std::time_t modified) {
  // page_file_name gives "007.webp" for page 7, so its entry is "pages/007.webp".
  const std::string name = page_file_name(page);
  const fs::path page_file = pages_dir / name;
  Result<std::string> bytes = read_whole_file(page_file);
  if (!bytes) return fail(fmt::format("No se pudo leer {}: {}", page_file.string(), bytes.error()));
  if (Result<void> started = start_zip_entry(zip, "pages/" + name, bytes->size(), modified);
      !started) {
    return fail(fmt::format("No se pudo añadir {} al ZIP: {}", quoted_path(page_file),
                            started.error()));
  }
  if (Result<void> written = write_zip_bytes(zip, *bytes); !written) {
    return fail("No se pudo escribir la página en el ZIP: " + written.error());
  }
  return {};
}

}  // namespace

// ordered_json keeps the keys in the order written here. pagesCount comes from
// manifest.pages_count, not from the probe.
nlohmann::ordered_json to_json(const LookbookManifest& manifest) {
  const PdfDocumentProbe& document = manifest.document;
  return {
      {"id", document.id},
      {"title", document.title},
      {"pagesCount", manifest.pages_count},
      {"version", "1.0"},
      {"document",
       {
           {"width", document.width},
           {"height", document.height},
           {"aspectRatio", document.aspect_ratio},
           {"orientation", document.orientation},
       }},
      {"settings",
       {
           {"layout", "auto"},
           {"autoplay", false},
           {"autoplayInterval", 5000},
           {"theme", "dark"},
       }},
  };
}

std::string manifest_text(const LookbookManifest& manifest) {
  return core::json_pretty(to_json(manifest));
}

Result<void> write_manifest_file(const fs::path& path, std::string_view text) {
  // O_TRUNC replaces an existing manifest.json completely; mode 0644 applies only when the file is
  // created.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return fail(core::os_error_text(errno));
  while (!text.empty()) {
    // write may take only part of the text; the loop drops what was written and retries on EINTR.
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(descriptor);
      return fail(core::os_error_text(error));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  // A failing close is reported as a failure of the whole write.
  if (::close(descriptor) != 0) return fail(core::os_error_text(errno));
  return {};
}

Result<ZipWriter> open_zip_writer(int descriptor) {
  Result<ZipOutput> output = ZipOutput::open(descriptor);
  if (!output) return fail(output.error());
  // The output lives behind a unique_ptr, so the address given to libarchive as client data stays
  // the same when the ZipWriter is moved.
  ZipWriter writer{std::make_unique<ZipOutput>(std::move(*output)),
                   std::unique_ptr<archive, ArchiveFree>(archive_write_new())};
  archive* zip = writer.get();
  // archive_write_new returns null when it cannot allocate.
  if (zip == nullptr) return fail("libarchive sin memoria");
  // The chain stops at the first failing step. On that return the ZipWriter frees the archive
  // before its output, because the members are destroyed in reverse order.
  if (archive_write_set_format_zip(zip) != ARCHIVE_OK ||
      archive_write_set_format_option(zip, "zip", "compression", "deflate") != ARCHIVE_OK ||
      // A null value turns the option off: entries that would need ZIP64 fail instead.
      archive_write_set_format_option(zip, "zip", "zip64", nullptr) != ARCHIVE_OK ||
      // Every piece goes straight to the output, unblocked and unpadded.
      archive_write_set_bytes_per_block(zip, 0) != ARCHIVE_OK ||
      archive_write_open2(zip, writer.output.get(), nullptr, ZipOutput::write_callback, nullptr,
                          nullptr) != ARCHIVE_OK) {
    return fail(zip_error_text(zip));
  }
  return writer;
}

std::time_t zip_time_now() { return std::time(nullptr); }

Result<void> start_zip_entry(archive* zip, std::string_view name, uint64_t size,
                             std::time_t modified) {
  const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  // The name is copied into a std::string because a string_view need not end in a terminating
  // zero.
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  // The size is declared in the header before the data; the entry's bytes are written by
  // write_zip_bytes.
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), modified, 0);
  if (archive_write_header(zip, entry.get()) != ARCHIVE_OK) return fail(zip_error_text(zip));
  return {};
}

Result<void> write_zip_bytes(archive* zip, std::string_view bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    // archive_write_data may accept fewer bytes than offered, so the loop continues from the
    // offset. A result of zero or less is a failure, which also keeps the loop from spinning.
    const la_ssize_t written = archive_write_data(zip, bytes.data() + offset, bytes.size() - offset);
    if (written <= 0) return fail(zip_error_text(zip));
    offset += static_cast<size_t>(written);
  }
  return {};
}

Result<void> finish_zip(ZipWriter& writer) {
  archive* zip = writer.get();
  // The last entry is closed before the output starts holding bytes back, so none of its data is
  // held.
  if (archive_write_finish_entry(zip) != ARCHIVE_OK) return fail(zip_error_text(zip));
  // What follows the last entry is the central directory and its end record.
  writer.output->hold_back();
  if (archive_write_close(zip) != ARCHIVE_OK) return fail(zip_error_text(zip));
  // The output writes out the tail that close produced, and its result becomes this call's result.
  return writer.output->write_held_back_in_utc();
}

Result<void> refuse_unwritable_zip(const std::string& output_path) {
  if (auto writable = core::refuse_unwritable_output(output_path); !writable) {
    return fail(zip_creation_failure(writable.error()));
  }
  return {};
}

Result<void> write_lookbook_zip(const fs::path& output, const fs::path& manifest_file,
                                const fs::path& pages_dir, uint32_t pages) {
  // Written by the rule of every export's output: a failure leaves no partial archive and keeps
  // a file that was there.
  Result<core::OutputFile> pending = core::OutputFile::create(output);
  if (!pending) return fail(zip_creation_failure(pending.error()));
  Result<ZipWriter> zip = open_zip_writer(pending->descriptor());
  if (!zip) return fail(zip_creation_failure(zip.error()));

  // One timestamp is taken and shared by all entries of the archive.
  const std::time_t modified = zip_time_now();
  if (Result<void> manifest = write_manifest_entry(zip->get(), manifest_file, modified); !manifest) {
    return manifest;
  }
  // Pages go in in order from 1; the first missing or failing page ends the archive without a
  // commit.
  for (uint32_t page = 1; page <= pages; ++page) {
    if (Result<void> entry = write_page_entry(zip->get(), pages_dir, page, modified); !entry) {
      return entry;
    }
  }
  if (Result<void> finished = finish_zip(*zip); !finished) {
    return fail("No se pudo finalizar el ZIP: " + finished.error());
  }
  // The commit comes last, only after the central directory has been written successfully.
  if (Result<void> moved = pending->commit(); !moved) {
    return fail(zip_creation_failure(moved.error()));
  }
  return {};
}

}  // namespace lookbook_export
