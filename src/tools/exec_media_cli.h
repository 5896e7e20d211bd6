#pragma once
// The command that lets the page run ffmpeg or ffprobe with arguments of its own choosing.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace media_cli {

struct ExecMediaResult {
  int32_t code = 0;         // exit code, or -1 when a signal ended the program
  std::string stdout_text;  // UTF-8, each invalid sequence replaced by U+FFFD; not trimmed
  std::string stderr_text;
};

// {"code":…,"stdout":…,"stderr":…}
nlohmann::ordered_json to_json(const ExecMediaResult& result);

// Checks `program` against the media-tool names, then runs it (a bare name is looked up on
// PATH) with `args`, standard input empty, both outputs captured, no time limit. A non-zero
// exit is a normal result. Errors: the allow-list's texts, "failed to spawn {}: {}".
[[nodiscard]] Result<ExecMediaResult> exec_media_cli(const std::string& program,
                                                     const std::vector<std::string>& args);

}  // namespace media_cli
