// The audio exports as commands of the table.

#include "commands/bodies.h"
#include "video/audio_export.h"

namespace command_bodies {

Result<commands::Job> export_mp3(const AppHandle& app, const ExportMp3Args& args) {
  return audio_export::export_mp3(app, args);
}

Result<commands::Job> transcode_audio_export(const AppHandle& app,
                                             const TranscodeAudioExportArgs& args) {
  return audio_export::transcode_audio_export(app, args);
}

}  // namespace command_bodies
