// The bodies of the video pipeline's commands: Gyroflow status and input probe, the VidStab
// capability query and the video transcode.

#include "commands/bodies.h"
#include "video/gyroflow_status.h"
#include "video/transcode_video_export.h"
#include "video/video_stabilize.h"

namespace command_bodies {

Answer probe_gyroflow_input(const ProbeGyroflowInputArgs& args) {
  auto probe = gyroflow_status::probe_gyroflow_input(args);
  if (!probe) return fail(probe.error());
  return gyroflow_status::to_json(*probe);
}

Answer ffmpeg_supports_vidstab(const std::string& ffmpeg_path) {
  auto supported = video_stabilize::ffmpeg_supports_vidstab_command(ffmpeg_path);
  if (!supported) return fail(supported.error());
  return *supported;
}

Answer get_gyroflow_status() { return gyroflow_status::to_json(gyroflow_status::get_gyroflow_status()); }

Result<commands::Job> transcode_video_export(const AppHandle& app, const TranscodeVideoExportArgs& args) {
  return transcode_video_export::transcode_video_export(app, args);
}

}  // namespace command_bodies
