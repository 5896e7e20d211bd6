/*
 * Tests the packaging step. manifest_text renders a LookbookManifest as indented JSON, and
 * write_lookbook_zip stores the manifest and then the pages, in page order, in a ZIP at a given
 * path. FilledExportFolder builds the folder these calls read. The tests read the archive back
 * through zip_reading to check entry order, compression, Unix mode, timestamps and the absence of
 * ZIP64 records. They also check that a failed write leaves any earlier file at the output path
 * untouched and adds nothing beside it. Two tests change TZ and put it back, so the timestamp
 * checks are made under a zone that is not UTC.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "stills/lookbook_package.h"
#include "stills/lookbook_pages.h"
#include "stills/zip_reading.h"
#include "stills/lookbook_checks.h"
#include "support/temp_dir.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

using testing_support::read_file;
using lookbook_checks::folder_names;
using testing_support::TempDir;
using testing_support::write_file;

// A temporary folder T as the page phase leaves it.
struct FilledExportFolder {
  // Declared first, because the member initializers below use dir and members are initialized in
  // declaration order.
  TempDir dir;
  fs::path manifest = write_file(dir / "manifest.json", "{\n  \"id\": \"x\"\n}");
  fs::path pages = dir / "pages";
  explicit FilledExportFolder(uint32_t count) {
    for (uint32_t page = 1; page <= count; ++page) {
      // Each page file holds its own page number as text, so the archive test can confirm the
      // order from the content.
      write_file(pages / page_file_name(page), "página " + std::to_string(page));
    }
  }
};

// The id comes from the file name without its extension, lowercased, with the accent dropped and
// spaces turned into hyphens. The expected text ends at the closing brace with no newline.
TEST(LookbookPackage, ManifestIsPrettyJsonWithoutFinalLineBreak) {
  const LookbookManifest manifest{
      .document = build_document_probe("/x/Catálogo Primavera 2025.pdf", 24, 1358, 1920, 595.276,
                                       841.89),
      .pages_count = 24};
  EXPECT_EQ(manifest_text(manifest),
            "{\n"
            "  \"id\": \"catalogo-primavera-2025\",\n"
            "  \"title\": \"Catálogo Primavera 2025\",\n"
            "  \"pagesCount\": 24,\n"
            "  \"version\": \"1.0\",\n"
            "  \"document\": {\n"
            "    \"width\": 1358,\n"
            "    \"height\": 1920,\n"
            "    \"aspectRatio\": \"2:3\",\n"
            "    \"orientation\": \"portrait\"\n"
            "  },\n"
            "  \"settings\": {\n"
            "    \"layout\": \"auto\",\n"
            "    \"autoplay\": false,\n"
            "    \"autoplayInterval\": 5000,\n"
            "    \"theme\": \"dark\"\n"
            "  }\n"
            "}");
}

TEST(LookbookPackage, ZipHoldsTheManifestThenThePagesInOrder) {
  FilledExportFolder folder(3);
  TempDir out;
  const fs::path zip = out / "paquete.zip";
  ASSERT_TRUE(write_lookbook_zip(zip, folder.manifest, folder.pages, 3));

  const std::vector<std::pair<std::string, std::string>> expected{
      {"manifest.json", "{\n  \"id\": \"x\"\n}"},
      {"pages/001.webp", "página 1"},
      {"pages/002.webp", "página 2"},
      {"pages/003.webp", "página 3"},
  };
  EXPECT_EQ(zip_reading::entries(zip), expected);
  // Only the archive is left in the output folder, so no working file remains beside it.
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"paquete.zip"}));
}

TEST(LookbookPackage, EntriesAreDeflatedUnixFilesStampedInUtc) {
  // A zone far from UTC, so local time and UTC differ in the hour.
  const char* zone = std::getenv("TZ");
  const std::string saved_zone = zone != nullptr ? zone : "";
  // XYZ+5 is a POSIX TZ string five hours west of UTC, so a writer that stamped local time would
  // be five hours off.
  setenv("TZ", "XYZ+5", 1);
  tzset();
  FilledExportFolder folder(2);
  TempDir out;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(write_lookbook_zip(out / "p.zip", folder.manifest, folder.pages, 2));
  const std::time_t after = std::time(nullptr);
  // Puts back the saved TZ, or removes TZ if it was unset, then tzset reloads it before the
  // checks.
  zone != nullptr ? setenv("TZ", saved_zone.c_str(), 1) : unsetenv("TZ");
  tzset();

  const zip_reading::CentralDirectory directory =
      zip_reading::central_directory(read_file(out / "p.zip"));
  EXPECT_EQ(directory.archive_comment_length, 0);
  EXPECT_FALSE(directory.has_zip64_end);
  ASSERT_EQ(directory.records.size(), 3u);
  for (const zip_reading::CentralRecord& record : directory.records) {
    SCOPED_TRACE(record.name);
    // In the ZIP format, method 8 means deflate, system 3 means Unix, and 0100644 is a regular
    // file with mode rw-r--r--.
    EXPECT_EQ(record.method, 8);
    EXPECT_EQ(record.made_by_system, 3);
    EXPECT_EQ(record.unix_mode, 0100644u);
    EXPECT_EQ(record.flags & 1, 0) << "encrypted";
    EXPECT_EQ(std::ranges::count(record.extra_tags, 0x0001), 0) << "ZIP64 extra field";
    EXPECT_EQ(record.comment_length, 0);

    std::tm stamped{};
    // DOS dates keep years since 1980 in bits 9–15, the month in bits 5–8 and the day in bits 0–4.
    // For example, 15 March 2025 is 45<<9 | 3<<5 | 15 = 23151, which decodes to tm_year 125.
    stamped.tm_year = (record.dos_date >> 9) + 80;
    stamped.tm_mon = ((record.dos_date >> 5) & 0xF) - 1;
    stamped.tm_mday = record.dos_date & 0x1F;
    stamped.tm_hour = record.dos_time >> 11;
    stamped.tm_min = (record.dos_time >> 5) & 0x3F;
    // The DOS time keeps seconds halved in its low five bits, so only even seconds survive.
    stamped.tm_sec = (record.dos_time & 0x1F) * 2;
    const std::time_t as_utc = timegm(&stamped);
    // Dropping the odd second can put the stamp just before the moment sampled, hence the
    // two-second allowance.
    EXPECT_GE(as_utc, before - 2);
    EXPECT_LE(as_utc, after);
  }
}

// Puts the process in another time zone (TZ, which the children started meanwhile inherit) and
// back at the end.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // previous_ stays empty when TZ was unset, so the destructor removes TZ instead of setting it
    // to an empty string.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    // Restores the zone on every exit from the test body, including a failed ASSERT.
    previous_ ? setenv("TZ", previous_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Decodes DOS date and time fields with the same bit layout as the test above, and timegm reads
// the result as UTC, not local time.
std::time_t dos_fields_as_utc(uint16_t date, uint16_t time) {
  std::tm stamped{};
  stamped.tm_year = (date >> 9) + 80;
  stamped.tm_mon = ((date >> 5) & 0xF) - 1;
  stamped.tm_mday = date & 0x1F;
  stamped.tm_hour = time >> 11;
  stamped.tm_min = (time >> 5) & 0x3F;
  stamped.tm_sec = (time & 0x1F) * 2;
  return timegm(&stamped);
}

// The MS-DOS fields read the UTC calendar time; the extended timestamp holds the moment itself,
// and that is what unzip gives the files it restores, in any zone.
TEST(LookbookPackage, TheExtendedTimestampHoldsTheMomentOfWriting) {
  // One zone east and one west of UTC, so a stamp taken in local time would miss the window in
  // both directions.
  for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(zone);
    const ScopedZone in_zone(zone);
    FilledExportFolder folder(2);
    TempDir out;
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(write_lookbook_zip(out / "p.zip", folder.manifest, folder.pages, 2));
    const std::time_t after = std::time(nullptr);

    const zip_reading::CentralDirectory directory =
        zip_reading::central_directory(read_file(out / "p.zip"));
    ASSERT_EQ(directory.records.size(), 3u);
    for (const zip_reading::CentralRecord& record : directory.records) {
      SCOPED_TRACE(record.name);
      // The extended timestamp must be present and hold the exact moment of writing, with no
      // two-second rounding.
      ASSERT_TRUE(record.extended_mtime);
      EXPECT_GE(std::time_t{*record.extended_mtime}, before);
      EXPECT_LE(std::time_t{*record.extended_mtime}, after);
      const std::time_t dos = dos_fields_as_utc(record.dos_date, record.dos_time);
      EXPECT_GE(dos, before - 2);
      EXPECT_LE(dos, after);
      // The local header must carry the same DOS stamp as the central directory.
      EXPECT_EQ(record.local_dos_date, record.dos_date);
      EXPECT_EQ(record.local_dos_time, record.dos_time);
    }

    // Runs the system unzip, whose restored file times must fall in the same window under each
    // zone.
    const Result<process::RunOutcome> unzipped = process::run_captured(
        {.program = "unzip", .args = {"-q", (out / "p.zip").string(), "-d", (out / "x").string()}});
    ASSERT_TRUE(unzipped) << unzipped.error();
    ASSERT_EQ(unzipped->code, 0) << unzipped->err;
    for (const char* name : {"manifest.json", "pages/001.webp", "pages/002.webp"}) {
      SCOPED_TRACE(name);
      struct stat restored {};
      ASSERT_EQ(::stat((out / "x" / name).c_str(), &restored), 0);
      EXPECT_GE(restored.st_mtime, before);
      EXPECT_LE(restored.st_mtime, after);
    }
  }
}

TEST(LookbookPackage, EntriesOf4GiBOrMoreAreRefused) {
  TempDir dir;
  const int descriptor = ::open((dir / "z.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  {
    // The writer lives in this block, so it is destroyed before the descriptor is closed.
    Result<ZipWriter> zip = open_zip_writer(descriptor);
    ASSERT_TRUE(zip) << zip.error();
    // 1<<32 bytes is 4 GiB, one more than a 32-bit size field can hold.
    const Result<void> huge = start_zip_entry(zip->get(), "pages/001.webp", uint64_t{1} << 32, 0);
    ASSERT_FALSE(huge);
    EXPECT_FALSE(huge.error().empty());
  }
  ::close(descriptor);
}

TEST(LookbookPackage, AFailedZipLeavesTheOutputAsItWas) {
  FilledExportFolder folder(3);
  // With page 2 missing, the write fails partway, after the manifest and page 1.
  fs::remove(folder.pages / "002.webp");
  TempDir out;
  const fs::path zip = write_file(out / "anterior.zip", "el paquete de ayer");

  const Result<void> written = write_lookbook_zip(zip, folder.manifest, folder.pages, 3);
  EXPECT_EQ(written.error(), "No se pudo leer " + (folder.pages / "002.webp").string() +
                                 ": No such file or directory (os error 2)");
  // The earlier archive keeps its content, and no working file is left beside it.
  EXPECT_EQ(read_file(zip), "el paquete de ayer");
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"anterior.zip"}));

  // With no earlier file at the path, a failed write creates none.
  fs::remove(zip);
  EXPECT_FALSE(write_lookbook_zip(zip, folder.manifest, folder.pages, 3));
  EXPECT_FALSE(fs::exists(zip));
}

TEST(LookbookPackage, AnOutputThatCannotBeReplacedFailsCleanly) {
  FilledExportFolder folder(1);
  TempDir out;
  // A non-empty directory stands where the archive should go.
  fs::create_directories(out / "ocupado.zip" / "dentro");
  const Result<void> written = write_lookbook_zip(out / "ocupado.zip", folder.manifest, folder.pages, 1);
  EXPECT_EQ(written.error(), "No se pudo crear el archivo ZIP: Is a directory (os error 21)");
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"ocupado.zip"}));

  const Result<void> nowhere =
      write_lookbook_zip(out / "no" / "existe.zip", folder.manifest, folder.pages, 1);
  // A missing parent folder is reported and nothing is created.
  EXPECT_EQ(nowhere.error(), "No se pudo crear el archivo ZIP: No such file or directory (os error 2)");

  // The system would read the path up to its NUL byte and write "paquete.zip" instead.
  const Result<void> nul = write_lookbook_zip((out / "paquete.zip").string() + std::string("\0x", 2),
                                              folder.manifest, folder.pages, 1);
  EXPECT_EQ(nul.error(), "No se pudo crear el archivo ZIP: file name contained an unexpected NUL byte");
  // Neither failed write leaves anything new in the folder, and the directory is still there.
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"ocupado.zip"}));
}

}  // namespace
}  // namespace lookbook_export
