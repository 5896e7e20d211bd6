// lut-bench-args FFMPEG FFPROBE INPUT OUTPUT LUT CODEC RESOLUTION_PRESET: prints, one per line,
// the arguments that the LUT export's ffmpeg engine runs for this request (software encoders,
// no sharpening, no stabilization, bitrate preset "minima"), "-vf" and its chain last; the
// runner's progress options and the output path are not among them.

#include <cstdio>
#include <string>

#include "video/lut_export.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: lut-bench-args FFMPEG FFPROBE INPUT OUTPUT LUT CODEC RESOLUTION_PRESET\n");
    return 2;
  }
  ApplyLutExportArgs request{.ffmpeg_path = argv[1],
                             .ffprobe_path = argv[2],
                             .input_path = argv[3],
                             .output_path = argv[4],
                             .lut_path = argv[5],
                             .bitrate_preset = "minima",
                             .container_format = "mov",
                             .video_codec = argv[6],
                             .resolution_preset = argv[7],
                             .export_engine = "ffmpeg"};
  lut_export::LutExportPlan plan = lut_export::plan_lut_export(request);
  auto args = lut_export::lut_export_args(request, request.input_path, plan);
  if (!args) {
    std::fprintf(stderr, "%s\n", args.error().c_str());
    return 1;
  }
  args->insert(args->end(), {"-vf", plan.filter_chain});
  for (const std::string& arg : *args) std::printf("%s\n", arg.c_str());
  return 0;
}
