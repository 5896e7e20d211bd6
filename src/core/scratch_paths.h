#pragma once
// The temporary files and folders that running work writes (scratch paths): recorded while they
// exist, so that the application's close path removes them, and kept in a small record in the
// application's data folder, so that a start after the process was killed outright removes
// what it left. Only recorded paths are ever removed, and a start removes only what is certainly
// a dead run's temporary (see start_scratch_record).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/scratch_names.h"

namespace core {

// The answer of a creation refused because the close has begun.
inline constexpr std::string_view closing_text = "the application is closing";

// Who writes into a scratch folder: programs this process starts (which the close stops first),
// or also threads of this process.
enum class WrittenBy { programs, this_process };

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
  [[nodiscard]] static Result<ScratchPath> create(const std::function<Result<std::filesystem::path>()>& make,
                                                  WrittenBy writers = WrittenBy::programs);
  // A new folder of its own (mkdtemp: `pattern` ends in "XXXXXX"), recorded as above; the error
  // is the system's text. A folder written by threads of this process is held by its owner: the
  // close waits for the owner to let it go (its writers take no new step once the close has
  // begun, see `closing`) before it removes the folder, so that nothing is written into it while
  // it goes.
  [[nodiscard]] static Result<ScratchPath> create_folder(std::string pattern,
                                                         WrittenBy writers = WrittenBy::programs);

  ScratchPath(ScratchPath&& other) noexcept;
  ScratchPath& operator=(ScratchPath&& other) noexcept;
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  ~ScratchPath();

  const std::filesystem::path& path() const { return path_; }

 private:
  void drop();
  std::filesystem::path path_;
  std::filesystem::path recorded_;  // the path as the record holds it: absolute
  bool held_ = false;               // written by threads of this process
};

// True once the close has begun: from then on the threads that write into a held folder take no
// new step (a step begun is finished), so that its owner can let it go.
bool closing();

// The close path: from now on nothing is created through ScratchPath::create; every recorded
// path is removed with what it holds, held folders once their owners have let them go (or a
// minute has passed). A path that cannot be removed stays in the record for the next start.
// Safe to call more than once.
void remove_scratch_paths();

// Where the application keeps the records: "temporaries" in its data folder
// (core::application_data_folder(), beside settings.json).
std::filesystem::path scratch_record_folder();

// At start: removes what the records in `folder` list for processes that have ended, then keeps
// this process's own record there from now on. `folder` and the folder holding it are the
// application's own: only where core::open_own_folder finds them safe from other users (made
// when missing) are records read or written; elsewhere (root run with an ordinary user's data
// folder, or with it in a folder a group of other users may write) the run keeps no record. The
// folder is opened once, here, and every record is read, written and removed in it through that
// descriptor: a folder on the way renamed, or replaced by a link, later changes nothing.
//
// A record is named "{machine}-{boot}-{pid}-{start time}-pidns{pid namespace}" (the machine's
// id, core::machine_id; "{boot}-…" alone where the system names no machine), so that a reused id
// is not taken for its process, and holds absolute paths, each ended by a NUL byte; it is
// written afresh beside and renamed into place, never through a file or link already there.
// Only records of this user's own (regular files of a sensible size, not links) of this machine
// are read: made in this pid namespace, or in an earlier boot. Another machine's record (a home
// shared over the network) is never read, whatever its boot: that run may be at work. A record
// that names no machine (of an earlier version, or of a system that names none) is this
// machine's only when it is of this boot (boot ids are random); of another boot it may be
// another machine's, and it stays. Of the paths a record lists, only those of a shape this
// program makes for the recorded process (core::scratch_name_kind: as file or folder, never a
// link) and owned by this user are removed. Anything else stays where it is, and the record
// goes. Nothing is removed for a process that still runs, nor when this process cannot tell
// which processes run or which pid namespace it is in. Failures are ignored: the record helps,
// it is no condition of work.
void start_scratch_record(const std::filesystem::path& folder);

// Removes a file, or a folder with what it holds; also a file whose path is longer than the
// system takes, through its folder. True when nothing is left there.
bool remove_scratch(const std::filesystem::path& path);

}  // namespace core
