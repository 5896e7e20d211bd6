/*
 * Plain records, one per probe or export command, that arg_reader fills from JSON; trailing
 * comments name the JSON key of each member where it first appears. Member order matters:
 * arg_reader's shapes list the same fields in the same order for the array form, so adding or
 * moving a member here needs the same change there.
 */
#pragma once
// The argument records of the probe and export commands, one field per JSON key, in the
// declaration order that the positional (array) form also follows.

#include <cstdint>
#include <string>

// Numeric and boolean members start at zero or false; a reader always replaces them, since every
// field is required.
struct ExportMp3Args {
  std::string ffmpeg_path;   // ffmpegPath
  std::string ffprobe_path;  // ffprobePath
  std::string input_path;    // inputPath
  std::string output_path;   // outputPath
  uint32_t audio_bitrate_kbps = 0;  // audioBitrateKbps
};

// The ExportMp3Args layout with audio_format inserted before the bitrate.
struct TranscodeAudioExportArgs {
  std::string ffmpeg_path;
  std::string ffprobe_path;
  std::string input_path;
  std::string output_path;
  std::string audio_format;  // audioFormat
  uint32_t audio_bitrate_kbps = 0;
};

struct TranscodeVideoExportArgs {
  std::string ffmpeg_path;
  std::string ffprobe_path;
  std::string input_path;
  std::string output_path;
  std::string bitrate_preset;     // bitratePreset
  std::string container_format;   // containerFormat
  std::string video_codec;        // videoCodec
  std::string resolution_preset;  // resolutionPreset
  bool stabilize_enabled = false;    // stabilizeEnabled
  std::string stabilize_engine;      // stabilizeEngine
  uint32_t stabilize_smoothing = 0;  // stabilizeSmoothing
  uint32_t stabilize_shakiness = 0;  // stabilizeShakiness
  uint32_t stabilize_zoom = 0;       // stabilizeZoom
  double gyroflow_smoothness = 0;    // gyroflowSmoothness
};

// Like TranscodeVideoExportArgs, with lut_path after the paths and sharpen_amount and
// export_engine before the stabilization block.
struct ApplyLutExportArgs {
  std::string ffmpeg_path;
  std::string ffprobe_path;
  std::string input_path;
  std::string output_path;
  std::string lut_path;  // lutPath
  std::string bitrate_preset;
  std::string container_format;
  std::string video_codec;
  std::string resolution_preset;
  // uint8_t, so the reader accepts only 0 to 255.
  uint8_t sharpen_amount = 0;  // sharpenAmount
  std::string export_engine;   // exportEngine
  bool stabilize_enabled = false;
  std::string stabilize_engine;
  uint32_t stabilize_smoothing = 0;
  uint32_t stabilize_shakiness = 0;
  uint32_t stabilize_zoom = 0;
  double gyroflow_smoothness = 0;
};

// The only export without ffprobe_path.
struct TranscodeImageExportArgs {
  std::string ffmpeg_path;
  std::string input_path;
  std::string output_path;
  std::string image_format;  // imageFormat
  uint8_t image_quality = 0;  // imageQuality
  std::string resolution_preset;
};

struct ExportLookbookPackageArgs {
  std::string input_path;
  std::string output_path;
  uint8_t image_quality = 0;
  bool use_original_images = false;  // useOriginalImages
};

// The three ffprobe probes share a layout but stay distinct types, each with its own read_record
// specialization.
struct ProbeSourceBitrateArgs {
  std::string ffprobe_path;
  std::string input_path;
};

struct ProbeSourceResolutionArgs {
  std::string ffprobe_path;
  std::string input_path;
};

struct ProbeGyroflowInputArgs {
  std::string ffprobe_path;
  std::string input_path;
};

struct ProbeSourceImageArgs {
  std::string input_path;
};

struct ProbePdfPagesArgs {
  std::string input_path;
};
