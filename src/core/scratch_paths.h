#pragma once
// The temporary files and folders that running work writes (scratch paths): recorded while they
// exist, so that the application's close path removes them, and kept in a small record in the
// application's data folder, so that a start after the process was killed outright removes
// what it left. Only recorded paths are ever removed.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

// The answer of a creation refused because the close has begun.
inline constexpr std::string_view closing_text = "the application is closing";

// A scratch path recorded while this object lives. The owner still removes the path on its own
// paths of work; the record is for the close path and the next start. Move-only.
class ScratchPath {
 public:
  ScratchPath() = default;
  // Records a path that a program is about to create (ffmpeg's output, a transform file). After
  // the close has begun nothing is recorded: no program starts any more.
  explicit ScratchPath(std::filesystem::path path);
  // Runs `make` (which creates the path and answers it, or the system's text) and records its
  // path, both holding the record, so that a close at the same time either removes the path or
  // stops its creation. After the close has begun, fails with `closing_text` without calling it.
  [[nodiscard]] static Result<ScratchPath> create(const std::function<Result<std::filesystem::path>()>& make);
  // A new folder of its own (mkdtemp: `pattern` ends in "XXXXXX"), recorded as above; the error
  // is the system's text.
  [[nodiscard]] static Result<ScratchPath> create_folder(std::string pattern);

  ScratchPath(ScratchPath&& other) noexcept;
  ScratchPath& operator=(ScratchPath&& other) noexcept;
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  ~ScratchPath();

  const std::filesystem::path& path() const { return path_; }

 private:
  void drop();
  std::filesystem::path path_;
};

// The close path: from now on nothing is created through ScratchPath::create, and every recorded
// path is removed with what it holds. A path that cannot be removed stays in the record for the
// next start. Safe to call more than once.
void remove_scratch_paths();

// Where the application keeps the records: "temporaries" in its data folder
// ($XDG_DATA_HOME/com.solvane.tools, beside settings.json).
std::filesystem::path scratch_record_folder();

// At start: removes what the records in `folder` list for processes that have ended (a record
// names its process by boot, process id and start time, so a reused id is not taken for it),
// then keeps this process's own record there from now on. Nothing is removed for a process that
// still runs, nor when this process cannot tell which processes run. Failures are ignored: the
// record helps, it is no condition of work.
void start_scratch_record(const std::filesystem::path& folder);

// Removes a file, or a folder with what it holds; also a file whose path is longer than the
// system takes, through its folder. True when nothing is left there.
bool remove_scratch(const std::filesystem::path& path);

}  // namespace core
