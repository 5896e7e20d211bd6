#pragma once
// Exports that run long enough to be caught at work, and the means to watch and stop the driver
// that runs them, for the tests of what a close or a kill leaves behind.

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/process.h"

namespace long_exports {

// A PDF of many pages, all drawing the same dense content, so that pdftoppm renders for a while.
void write_long_pdf(const std::filesystem::path& path, int pages);

// The arguments of a LUT export of a second of small video scaled to 4K and encoded by x265 at
// "slow": long enough to catch. The LUT is written into `sources`.
nlohmann::json lut_export_args(const std::filesystem::path& sources, const std::filesystem::path& output);

// build/solvane-invoke running `command`; its standard output as `output` says.
process::Child start_driver(std::string_view command, const std::string& payload, process::Stream output);

// The driver's exit status once it has ended; nothing if it never does.
std::optional<int> wait_for_end(process::Child& driver);

// Every file in the folder with its bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& folder);

// Watches a folder for new files, from before the driver starts.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits until a file whose name ends in `suffix` is made: true then; false when `stop` says
  // to stop looking (asked between looks), or after testing_support::patient_limit.
  bool wait_for_new(std::string_view suffix, const std::function<bool()>& stop = {});

 private:
  // True: such a file was made; false: others were; nothing: none for a short while.
  std::optional<bool> look_for(std::string_view suffix);
  int descriptor_;
};

}  // namespace long_exports
