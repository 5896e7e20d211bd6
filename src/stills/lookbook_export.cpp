/*
 * Drives the whole Lookbook export from a PDF path to a finished ZIP. The public function first
 * reserves the output's folders, probes the PDF for its page info and pixel size, and builds the
 * document probe. Only then does it create the temporary folder T with its "raster" and "pages"
 * subfolders. build_package then fills T with page files and manifest.json and writes the ZIP from
 * them. ExportFolder ties T's lifetime to a local value, so T is removed on every return path.
 * Progress runs from 2 through the page phase's own steps to 87, 90 and 95.
 */
#include "stills/lookbook_export.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/output_file.h"
#include "core/os_error.h"
#include "core/standard_folders.h"
#include "stills/image_export.h"
#include "stills/lookbook_document.h"
#include "stills/lookbook_package.h"
#include "stills/lookbook_pages.h"
#include "stills/lookbook_pdf.h"

namespace fs = std::filesystem;

namespace lookbook_export {
namespace {

// The system temporary folder, created when missing.
Result<fs::path> made_system_temporary_folder() {
  const fs::path folder = core::system_temporary_folder();
  std::error_code error;
  // create_directories gives no error for a folder that already exists, so only a real failure
  // reaches the check below.
  fs::create_directories(folder, error);
  if (error) return fail(core::os_error_text(error.value()));
  return folder;
}

// The parent must already exist; an existing folder of that name is not an error, and a failure
// gets the caller's message put before the system's text.
Result<void> create_subfolder(const fs::path& folder, std::string_view message) {
  std::error_code error;
  fs::create_directory(folder, error);
  if (!error) return {};
  return fail(fmt::format("{}{}", message, core::os_error_text(error.value())));
}

// Pages, manifest and ZIP: everything between T's creation and its removal.
Result<void> build_package(const std::string& input_path, const std::string& output_path,
                           const PdfPageInfo& info, const PdfDocumentProbe& probe,
                           uint8_t quality, bool use_original_images, const fs::path& folder,
                           const ExportProgressCallback& progress) {
  // Both subfolders must already exist in T; every page is produced at the document's pixel size
  // taken from the probe.
  const PagePhaseInput pages{
      .pdf_path = input_path,
      .raster_dir = folder / "raster",
      .pages_dir = folder / "pages",
      .info = info,
      .document = {probe.width, probe.height},
      .quality = quality,
      .use_original_images = use_original_images,
  };
  if (Result<void> made = produce_page_files(pages, progress); !made) return made;

  // The page phase reports 8 and 12 itself, so the driver takes over again here.
  report_progress(progress, 87, "Páginas listas");
  report_progress(progress, 90, "Generando manifest…");
  const fs::path manifest_file = folder / "manifest.json";
  // The page count comes from pdfinfo's answer, the same count the ZIP loop below uses for its
  // page files.
  const std::string manifest = manifest_text({.document = probe, .pages_count = info.pages});
  if (Result<void> written = write_manifest_file(manifest_file, manifest); !written) {
    return fail("No se pudo escribir manifest.json: " + written.error());
  }

  report_progress(progress, 95, "Empaquetando ZIP…");
  // The ZIP reads manifest.json and the page files straight from T, so T must still exist; it is
  // removed only after this function has returned.
  if (Result<void> zip = write_lookbook_zip(output_path, manifest_file, pages.pages_dir, info.pages);
      !zip) {
    return zip;
  }
  // A final check that the output path now names a regular file, made after the ZIP step reported
  // success.
  if (!names_regular_file(output_path)) {
    return fail("La exportación terminó pero no se creó el archivo: " + output_path);
  }
  return {};
}

}  // namespace

Result<ExportFolder> ExportFolder::create() {
  Result<fs::path> base = made_system_temporary_folder();
  if (!base) return fail("No se pudo crear la carpeta temporal de exportación: " + base.error());
  // A unique name per export: two exports at once, or a folder left by a process that died
  // with the same id, never share pages.
  Result<core::ScratchPath> folder =
      core::ScratchPath::create_folder((*base / fmt::format("quorvex-lookbook-{}-XXXXXX", getpid())).string(),
                                       core::WrittenBy::this_process);
  if (!folder) return fail("No se pudo crear la carpeta temporal de exportación: " + folder.error());
  // The scratch path's ownership moves into the ExportFolder, whose destructor removes the folder.
  return ExportFolder(std::move(*folder));
}

ExportFolder::ExportFolder(ExportFolder&& other) noexcept : scratch_(std::move(other.scratch_)) {}

ExportFolder::~ExportFolder() {
  // A value with an empty path removes nothing, so remove_all is never called with an empty path.
  if (path().empty()) return;
  std::error_code ignored;
  // The error_code form keeps the destructor from throwing; T's raster, pages and manifest.json go
  // with it.
  fs::remove_all(path(), ignored);
}

Result<std::string> export_lookbook_package_with_progress(const std::string& input_path,
                                                          const std::string& output_path,
                                                          uint8_t quality,
                                                          bool use_original_images,
                                                          const ExportProgressCallback& progress) {
  // Removed again unless the export succeeds.
  Result<core::OutputFolders> output_folders = core::OutputFolders::make(output_path);
  if (!output_folders) return fail(output_folders.error());

  report_progress(progress, 2, "Analizando PDF…");
  Result<PdfPageInfo> info = probe_pdf_info(input_path);
  if (!info) return fail(info.error());
  // Both probes run before T exists, so a PDF that cannot be read leaves no temporary folder
  // behind.
  Result<PixelSize> size = resolve_document_pixel_dimensions(input_path, *info);
  if (!size) return fail(size.error());
  const PdfDocumentProbe probe = build_document_probe(
      input_path, info->pages, size->width, size->height, info->width_pts, info->height_pts);

  // A local value, so T is removed on each return below, including the successful one.
  Result<ExportFolder> folder = ExportFolder::create();
  if (!folder) return fail(folder.error());
  if (Result<void> raster = create_subfolder(folder->path() / "raster",
                                             "No se pudo crear la carpeta temporal de rasterizado: ");
      !raster) {
    return fail(raster.error());
  }
  if (Result<void> pages = create_subfolder(folder->path() / "pages",
                                            "No se pudo crear la carpeta temporal de páginas: ");
      !pages) {
    return fail(pages.error());
  }

  // Quality is clamped once here, and that value is used for every page.
  Result<void> built = build_package(input_path, output_path, *info, probe,
                                     image_export::clamp_quality(quality), use_original_images,
                                     folder->path(), progress);
  if (!built) return fail(built.error());
  // keep is called only after build_package has succeeded, so every earlier failure lets
  // OutputFolders undo what it created.
  output_folders->keep();
  return output_path;
}

}  // namespace lookbook_export
