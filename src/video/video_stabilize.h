#pragma once
// Two-pass stabilization with ffmpeg's VidStab filters: an analysis pass writes the camera
// motion into a transform file (.trf) that a second pass reads through its filter chain.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app_handle.h"
#include "core/result.h"
#include "core/scratch_paths.h"

namespace video_stabilize {

// The settings of one export, straight from the argument record; the limits are applied where
// each value is used.
struct VidStabParams {
  bool enabled = false;
  uint32_t smoothing = 0;  // "smoothing" of vidstabtransform, 5..150
  uint32_t shakiness = 0;  // "shakiness" of vidstabdetect, 0 counts as 1, at most 10
  uint32_t zoom = 0;       // "zoom" of vidstabtransform, at most 25

  uint32_t transform_smoothing() const;
  uint32_t detect_shakiness() const;
  uint32_t transform_zoom() const;

  // The transform filter (and an even-size scale) in front of `chain`; the chain unchanged when
  // stabilization is off.
  std::string apply_to_vf_chain(std::string_view transform_path, std::string_view chain) const;
};

// The settings of an export record (TranscodeVideoExportArgs, ApplyLutExportArgs), unchanged.
template <class ExportRecord>
VidStabParams vidstab_params_of(const ExportRecord& record) {
  return {.enabled = record.stabilize_enabled,
          .smoothing = record.stabilize_smoothing,
          .shakiness = record.stabilize_shakiness,
          .zoom = record.stabilize_zoom};
}

// Owns a file in the temporary folder and deletes it when it ends (a failed deletion is
// ignored). Move-only; an empty path owns nothing.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)), scratch_(path_) {}
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Deletes the file now; the object then owns nothing.
  void remove();
  // Hands the file over to the caller, who deletes it from then on.
  std::filesystem::path release() {
    scratch_ = {};
    return std::exchange(path_, {});
  }

 private:
  std::filesystem::path path_;
  core::ScratchPath scratch_;  // removed by the application's close path too
};

// Owns the transform file of one analysis pass and deletes it when it ends. Hold it until every
// ffmpeg run that reads the file has ended.
class VidStabSession {
 public:
  // Runs the analysis pass on `input_path`. Nothing (and no run) when stabilization is off.
  // `name_path` gives the stem of the transform file's name. VidStab takes only even sizes and no
  // RGB: a picture with an odd side (as shown, ffmpeg having turned it) loses its last column or
  // row first, and an RGB picture goes into BT.709 limited-range YUV first.
  [[nodiscard]] static Result<std::optional<VidStabSession>> start(
      const AppHandle& app, const std::string& ffmpeg_path, const std::string& ffprobe_path,
      const std::string& input_path, const std::filesystem::path& name_path,
      const VidStabParams& params);

  const std::filesystem::path& transform_path() const { return transform_file_.path(); }

  // The transform filter reading this session's file, in front of `chain`
  // (VidStabParams::apply_to_vf_chain), behind the same preparation as the analysis: the
  // transforms fit only the frames they were measured on.
  std::string apply_to_vf_chain(const VidStabParams& params, std::string_view chain) const;

  // The source is RGB: behind the preparation its pictures are BT.709 limited-range YUV.
  bool rgb_source() const { return rgb_source_; }

 private:
  explicit VidStabSession(TemporaryFile transform_file)
      : transform_file_(std::move(transform_file)) {}
  TemporaryFile transform_file_;
  // In front of both passes: the even crop of an odd size, RGB into YUV; none for an even YUV source.
  std::optional<std::string> frame_preparation_;
  bool rgb_source_ = false;
};

// How long ffmpeg may take to list its filters. The check runs on the window's thread, which
// takes no keys and paints nothing meanwhile; an ffmpeg that takes longer counts as without
// VidStab.
inline constexpr std::chrono::seconds kFilterListLimit{10};

// Both VidStab filters are in this ffmpeg's filter list, listed within kFilterListLimit.
bool ffmpeg_supports_vidstab(const std::string& ffmpeg_path);

// The command: the allow-list check of the path, then the answer above.
[[nodiscard]] Result<bool> ffmpeg_supports_vidstab_command(const std::string& ffmpeg_path);

// Both passes, writing a stabilized intermediate movie at `output_path`; the transform file is
// gone when it answers. On failure nothing is left at `output_path`.
[[nodiscard]] Result<void> run_vidstab_export_to_file(const AppHandle& app,
                                                      const std::string& ffmpeg_path,
                                                      const std::string& ffprobe_path,
                                                      const std::string& input_path,
                                                      const std::filesystem::path& output_path,
                                                      const VidStabParams& params);

// "quorvex-stabilized-{pid}-{random}-{stem}.mov" in the system's temporary folder.
std::filesystem::path stabilized_intermediate_path(const std::filesystem::path& name_path);

// "{prefix}-{pid}-{random}-{stem}.{extension}" in the system's temporary folder (the middle part
// core::scratch_name_part(), which keeps two runs' names apart and lets a start after a kill tell
// whose file it is), the stem taken from `name_path` ("export" when it has none or it is not
// UTF-8) and shortened at a character boundary so that the name stays within the file systems'
// 255 bytes.
std::filesystem::path temporary_pass_path(std::string_view prefix,
                                          const std::filesystem::path& name_path,
                                          std::string_view extension);

}  // namespace video_stabilize
