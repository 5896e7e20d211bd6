#pragma once
// The Lookbook Package export: a PDF catalogue becomes one ZIP with manifest.json and one image
// per page: the driver and its temporary folder.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "core/scratch_paths.h"
#include "stills/export_progress.h"

namespace lookbook_export {

// The export's temporary folder T: "quorvex-lookbook-{pid}-XXXXXX" in the system temporary
// folder, unique per export and private (mode 0700). Removed with everything in it when the
// value goes away; a failed removal is ignored.
class ExportFolder {
 public:
  [[nodiscard]] static Result<ExportFolder> create();
  ExportFolder(ExportFolder&& other) noexcept;
  ExportFolder& operator=(ExportFolder&&) = delete;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;
  ~ExportFolder();

  const std::filesystem::path& path() const { return scratch_.path(); }

 private:
  explicit ExportFolder(core::ScratchPath scratch) : scratch_(std::move(scratch)) {}
  core::ScratchPath scratch_;  // removed by the application's close path too
};

// Probes the PDF, makes the page files in T, writes manifest.json and the ZIP. Returns the
// output path exactly as received. T is gone when it returns, whatever the outcome; on failure
// nothing new is left at the output path.
[[nodiscard]] Result<std::string> export_lookbook_package_with_progress(
    const std::string& input_path, const std::string& output_path, uint8_t quality,
    bool use_original_images, const ExportProgressCallback& progress);

}  // namespace lookbook_export
