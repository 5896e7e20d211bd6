// Every export kind writes its output by one rule, run here as the page calls the commands:
// through the driver. An export never writes onto its own input nor replaces a device, FIFO or
// socket, nor writes into a process's own descriptors (/dev/stdout) or a kernel file (/sys, /proc,
// a cgroup's settings), nor a file its user may not write, nor takes a name longer than its
// folder takes (all refused before any work); it writes through a symbolic link to the file the
// link names, keeps that file's permission bits, writes a writable file in place when its folder
// takes no new file or keeps it from being replaced (a sticky folder), and reaches the longest
// paths the system takes. A failed export leaves none of the folders it made.
// Around every run the whole case folder is compared byte for byte: the input and every file
// the export has no business with stay as they were, and no temporary file is left behind.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stills/pdf_fixtures.h"
#include "support/fixtures.h"
#include "support/invoke.h"
#include "support/kernel_places.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;

// The inputs of every kind, made once in a folder that any user may read.
struct Sources {
  fs::path clip, image, pdf, lut;
};

using PayloadMaker = json (*)(const Sources&, const fs::path& input, const fs::path& output);

json audio_payload(const Sources&, const fs::path& input, const fs::path& output) {
  return {{"args",
           {{"ffmpegPath", "ffmpeg"}, {"ffprobePath", "ffprobe"}, {"inputPath", input}, {"outputPath", output},
            {"audioBitrateKbps", 128}}}};
}

json video_args(const fs::path& input, const fs::path& output) {
  return {{"ffmpegPath", "ffmpeg"},   {"ffprobePath", "ffprobe"}, {"inputPath", input},
          {"outputPath", output},     {"bitratePreset", "baja"},  {"containerFormat", "mov"},
          {"videoCodec", "h264"},     {"resolutionPreset", "original"}, {"stabilizeEnabled", false},
          {"stabilizeEngine", "vidstab"}, {"stabilizeSmoothing", 40}, {"stabilizeShakiness", 7},
          {"stabilizeZoom", 4},       {"gyroflowSmoothness", 0.45}};
}

json video_payload(const Sources&, const fs::path& input, const fs::path& output) {
  return {{"args", video_args(input, output)}};
}

json lut_payload(const Sources& sources, const fs::path& input, const fs::path& output) {
  json args = video_args(input, output);
  args["lutPath"] = sources.lut;
  args["sharpenAmount"] = 0;
  args["exportEngine"] = "ffmpeg";
  return {{"args", args}};
}

json image_args(const fs::path& input, const fs::path& output, const char* format) {
  return {{"args",
           {{"ffmpegPath", "ffmpeg"}, {"inputPath", input}, {"outputPath", output}, {"imageFormat", format},
            {"imageQuality", 80}, {"resolutionPreset", "original"}}}};
}

json webp_payload(const Sources&, const fs::path& input, const fs::path& output) {
  return image_args(input, output, "webp");
}

json png_payload(const Sources&, const fs::path& input, const fs::path& output) {
  return image_args(input, output, "png");
}

json lookbook_payload(const Sources&, const fs::path& input, const fs::path& output) {
  return {{"args", {{"inputPath", input}, {"outputPath", output}, {"imageQuality", 80}, {"useOriginalImages", false}}}};
}

struct ExportKind {
  std::string_view name;
  std::string command;
  fs::path Sources::*input;
  std::string output_extension;
  std::string magic;  // what a written output holds at `magic_at`
  size_t magic_at;
  std::string creation_error;  // before the reason; "{}" stands for the output path where it is named
  PayloadMaker payload;
};

// How a test names its kind when it fails: "audio", "image WebP".
void PrintTo(const ExportKind& kind, std::ostream* out) { *out << kind.name; }

const std::string ffmpeg_creation_error = "No se pudo crear el archivo de salida ({}): ";

const ExportKind kinds[] = {
    {"audio", "export_mp3", &Sources::clip, ".mp3", "ID3", 0, ffmpeg_creation_error, audio_payload},
    {"video", "transcode_video_export", &Sources::clip, ".mov", "ftyp", 4, ffmpeg_creation_error, video_payload},
    {"LUT", "apply_lut_export", &Sources::clip, ".mov", "ftyp", 4, ffmpeg_creation_error, lut_payload},
    {"image WebP", "transcode_image_export", &Sources::image, ".webp", "RIFF", 0,
     "No se pudo crear el archivo WebP: ", webp_payload},
    {"image PNG", "transcode_image_export", &Sources::image, ".png", "\x89PNG", 0,
     "No se pudo crear el archivo de salida: ", png_payload},
    {"lookbook", "export_lookbook_package", &Sources::pdf, ".zip", "PK\x03\x04", 0,
     "No se pudo crear el archivo ZIP: ", lookbook_payload},
};

Sources make_sources(const fs::path& folder) {
  fs::create_directories(folder);
  Sources sources{folder / "clip.mp4", folder / "image.png", folder / "book.pdf", folder / "look.cube"};
  fs::copy_file(testing_support::media_fixture(testing_support::fixture::kClip), sources.clip);
  fs::copy_file(testing_support::media_fixture(testing_support::fixture::kPng), sources.image);
  std::vector<pdf_fixtures::Page> pages = {pdf_fixtures::text_page("Otoño", 200, 280)};
  pdf_fixtures::write_pdf(sources.pdf, pages);
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) cube += fmt::format("{} {} {}\n", i & 1, (i >> 1) & 1, (i >> 2) & 1);
  write_file(sources.lut, cube);
  return sources;
}

// Everything in a folder, recursively: the kind of each entry and what makes it itself (a
// file's permission bits and bytes, a link's target, a device's numbers).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string& seen = entries[entry.path().lexically_relative(folder).string()];
    if (S_ISREG(info.st_mode)) seen = fmt::format("file {:o} ", info.st_mode & 07777) + read_file(entry.path());
    else if (S_ISLNK(info.st_mode)) seen = "link to " + fs::read_symlink(entry.path()).string();
    else if (S_ISFIFO(info.st_mode)) seen = "fifo";
    else if (S_ISCHR(info.st_mode)) seen = fmt::format("device {}:{}", major(info.st_rdev), minor(info.st_rdev));
    else if (S_ISDIR(info.st_mode)) seen = "folder";
    else seen = "other";
  }
  return entries;
}

struct DriverRun {
  std::vector<std::string> events;
  std::string answer;  // "resolve …" or "reject …"
};

DriverRun run_driver(const ExportKind& kind, const json& payload, bool as_other_user) {
  // Root may create files anywhere: a folder that takes no new file needs another user.
  std::vector<std::string> launcher;
  if (as_other_user && ::geteuid() == 0) launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  testing_support::InvokeOutcome outcome = testing_support::run_invoke_through(launcher, {kind.command, payload.dump()});
  DriverRun run;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("event ")) {
      run.events.push_back(line);
    } else {
      run.answer = line;
    }
  }
  if (run.answer.empty()) run.answer = "no answer; standard error: " + outcome.err;
  return run;
}

// failed_for_no_space: the export ran and failed, the system's "No space left on device" in its answer.
enum class Outcome {
  refused_as_input,
  refused_as_special,
  refused_as_unwritable,
  refused_as_too_long,
  failed_for_no_space,
  written
};

struct Case {
  std::string_view what;
  // Lays out the case around the input `in` in `folder`; answers the output path to send.
  std::function<fs::path(const fs::path& folder, const fs::path& in, const std::string& extension)> arrange;
  Outcome outcome;
  std::string target;  // written: the file that takes the export, relative to the folder and
                       // without the kind's extension; empty for the output path itself
  bool as_other_user = false;  // run by another user than the owner of the folder, when root
  // What the export must leave as it was outside the case folder (a kernel setting), when set.
  std::function<std::string()> outside = {};
};

// Root runs the test: cases that need an ordinary user hand their files to this one.
constexpr uid_t other_user = 65534;

void give_to_other_user(const fs::path& path) {
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(path.c_str(), other_user, other_user), 0) << path;
  }
}

// Runs the kind through every case, each in a folder of its own.
void check_cases(const ExportKind& kind, const Sources& sources, const fs::path& root, const std::vector<Case>& cases) {
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", kind.name, c.what));
    const fs::path folder = root / fmt::format("case-{}", number++);
    fs::create_directories(folder);
    const fs::path in = folder / ("in" + (sources.*kind.input).extension().string());
    fs::copy_file(sources.*kind.input, in);
    const fs::path output = c.arrange(folder, in, kind.output_extension);
    std::map<std::string, std::string> before = snapshot(folder);
    const std::string outside_before = c.outside ? c.outside() : "";

    const DriverRun run = run_driver(kind, kind.payload(sources, in, output), c.as_other_user);
    std::error_code no_such_folder;
    fs::permissions(folder / "locked", fs::perms::owner_all, fs::perm_options::add, no_such_folder);
    std::map<std::string, std::string> after = snapshot(folder);
    const std::string target =
        c.target.empty() ? output.lexically_relative(folder).string() : c.target + kind.output_extension;
    const std::string creation_error = fmt::format(fmt::runtime(kind.creation_error), output.string());

    switch (c.outcome) {
      case Outcome::refused_as_input:
        EXPECT_EQ(run.answer, "reject " + json(fmt::format("La salida no puede ser el archivo de entrada: {}",
                                                           output.string())).dump());
        EXPECT_TRUE(run.events.empty()) << run.events.front();
        break;
      case Outcome::refused_as_special:
        EXPECT_EQ(run.answer, "reject " + json(creation_error + "no es un archivo regular").dump());
        EXPECT_TRUE(run.events.empty()) << run.events.front();
        break;
      case Outcome::refused_as_unwritable:
        // Before any work, in the words the system gives a program that opens it for writing.
        EXPECT_EQ(run.answer, "reject " + json(creation_error + "Permission denied (os error 13)").dump());
        EXPECT_TRUE(run.events.empty()) << run.events.front();
        break;
      case Outcome::refused_as_too_long:
        // Before any work, in the words the system gives when the finished file is moved there.
        EXPECT_EQ(run.answer, "reject " + json(creation_error + "File name too long (os error 36)").dump());
        EXPECT_TRUE(run.events.empty()) << run.events.front();
        break;
      case Outcome::failed_for_no_space:
        EXPECT_TRUE(run.answer.starts_with("reject ")) << run.answer;
        EXPECT_NE(run.answer.find("No space left on device"), std::string::npos) << run.answer;
        break;
      case Outcome::written: {
        EXPECT_EQ(run.answer, "resolve " + json(output.string()).dump());
        ASSERT_TRUE(after.contains(target));
        const std::string& new_file = after.at(target);
        const size_t bytes_at = new_file.find(' ', 5) + 1;
        // Over an earlier file: the same permission bits ("file 600 "); then the export's bytes.
        if (before.contains(target)) EXPECT_EQ(new_file.substr(0, bytes_at), before.at(target).substr(0, bytes_at));
        EXPECT_EQ(new_file.substr(bytes_at + kind.magic_at, kind.magic.size()), kind.magic);
        before.erase(target);
        after.erase(target);
        break;
      }
    }
    EXPECT_EQ(after, before);
    if (c.outside) EXPECT_EQ(c.outside(), outside_before);
  }
}

// One test per export kind, each running the kind through a table of cases.
class ExportOutputFile : public ::testing::TestWithParam<ExportKind> {
 protected:
  void SetUp() override {
    // Another user must reach the inputs and the case folders.
    fs::permissions(dir_.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    sources_ = make_sources(dir_ / "sources");
  }

  void check(const std::vector<Case>& cases) { check_cases(GetParam(), sources_, dir_ / "cases", cases); }

  testing_support::TempDir dir_;
  Sources sources_;
};

TEST_P(ExportOutputFile, KeepsItsInputAndSpecialFilesAndWritesThroughToTheFile) {
  const std::string earlier = "earlier export";
  const std::vector<Case> cases = {
      {"the output is the input", [](const fs::path&, const fs::path& in, const std::string&) { return in; },
       Outcome::refused_as_input},
      {"the input reached through ..",
       [](const fs::path& folder, const fs::path& in, const std::string&) {
         fs::create_directory(folder / "sub");
         return folder / "sub" / ".." / in.filename();
       },
       Outcome::refused_as_input},
      {"a symbolic link to the input",
       [](const fs::path& folder, const fs::path& in, const std::string& extension) {
         fs::create_symlink(in.filename(), folder / ("link" + extension));
         return folder / ("link" + extension);
       },
       Outcome::refused_as_input},
      {"another hard link of the input",
       [](const fs::path& folder, const fs::path& in, const std::string& extension) {
         fs::create_hard_link(in, folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::refused_as_input},
      {"a FIFO",
       [](const fs::path& folder, const fs::path&, const std::string& extension) {
         const fs::path fifo = folder / ("out" + extension);
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
         return fifo;
       },
       Outcome::refused_as_special},
      {"a symbolic link to a FIFO",
       [](const fs::path& folder, const fs::path&, const std::string& extension) {
         EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
         fs::create_symlink("fifo", folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::refused_as_special},
      // The driver's own standard output (a pipe to this test) and, for ffmpeg, its progress pipe.
      {"the standard output by its name in /dev",
       [](const fs::path&, const fs::path&, const std::string&) { return fs::path("/dev/stdout"); },
       Outcome::refused_as_special},
      {"the standard output as the process's own descriptor",
       [](const fs::path&, const fs::path&, const std::string&) { return fs::path("/proc/self/fd/1"); },
       Outcome::refused_as_special},
      {"a symbolic link to an earlier export in another folder",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         write_file(folder / "elsewhere" / ("earlier" + extension), earlier);
         fs::create_symlink(fs::path("elsewhere") / ("earlier" + extension), folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::written, "elsewhere/earlier"},
      {"an earlier export only its owner may read",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         const fs::path file = write_file(folder / ("out" + extension), earlier);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         return file;
       },
       Outcome::written, "out"},
      {"a writable file in a folder that takes no new file",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         const fs::path file = write_file(folder / "locked" / ("out" + extension), earlier);
         // The user that runs the export owns the file but not the folder, read and search only.
         give_to_other_user(file);
         fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return file;
       },
       Outcome::written, "locked/out", true},
  };
  check(cases);
}

TEST_P(ExportOutputFile, AFileItsUserMadeReadOnlyIsRefusedBeforeAnyWorkAndKept) {
  const std::string earlier = "notes the user keeps";
  const std::vector<Case> cases = {
      {"a read-only file of the user's own, in a folder of the user's own",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         const fs::path file = write_file(folder / ("out" + extension), earlier);
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         give_to_other_user(file);
         give_to_other_user(folder);
         return file;
       },
       Outcome::refused_as_unwritable, "", true},
      {"a symbolic link to a read-only file",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         const fs::path file = write_file(folder / ("kept" + extension), earlier);
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::create_symlink(file.filename(), folder / ("out" + extension));
         give_to_other_user(file);
         give_to_other_user(folder);
         return folder / ("out" + extension);
       },
       Outcome::refused_as_unwritable, "", true},
  };
  check(cases);
}

TEST_P(ExportOutputFile, AnotherUsersWritableFileInAStickyFolderAndTheLongestPathsAreWritten) {
  const std::string earlier = "earlier export";
  const std::vector<Case> cases = {
      {"another user's writable file in a sticky folder that anyone may write",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         // Like /tmp or a shared drop folder: the system refuses to let anyone but the file's
         // or the folder's owner replace the file, yet the file may be written.
         fs::create_directory(folder / "shared");
         fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
         const fs::path file = write_file(folder / "shared" / ("out" + extension), earlier);
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
         return file;
       },
       Outcome::written, "shared/out", true},
      {"a path of 4,090 bytes that ends in a short name",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         return write_file(testing_support::path_of_length(folder / "deep", 4090, "out" + extension), earlier);
       },
       Outcome::written},
      {"a path of 4,095 bytes that ends in a long name",
       [&earlier](const fs::path& folder, const fs::path&, const std::string& extension) {
         const std::string name = std::string(200, 'n') + extension;
         return write_file(testing_support::path_of_length(folder / "deep", 4095, name), earlier);
       },
       Outcome::written},
  };
  check(cases);
}

// The folder takes names of at most 255 bytes: a longer one is refused before any work, however
// the name comes (its own, through a link, in a folder not made yet, a folder's), and a name of
// exactly 255 bytes is written.
TEST_P(ExportOutputFile, ANameLongerThanItsFolderTakesIsRefusedBeforeAnyWork) {
  // Names of `bytes` bytes with the kind's extension, of one-byte or two-byte characters.
  const auto name_of = [](size_t bytes, const std::string& extension, std::string_view character) {
    std::string name;
    while (name.size() + extension.size() + character.size() <= bytes) name += character;
    name.append(bytes - extension.size() - name.size(), 'n');
    return name + extension;
  };
  const std::vector<Case> cases = {
      {"a name of 256 bytes",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return folder / name_of(256, extension, "n");
       },
       Outcome::refused_as_too_long},
      {"a name of 256 bytes in two-byte characters",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return folder / name_of(256, extension, "ñ");
       },
       Outcome::refused_as_too_long},
      {"a name of 256 bytes in a folder not made yet",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return folder / "new" / name_of(256, extension, "n");
       },
       Outcome::refused_as_too_long},
      {"a folder name of 256 bytes below folders not made yet: none of them is made",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return folder / "x" / "y" / std::string(256, 'n') / ("song" + extension);
       },
       Outcome::refused_as_too_long},
      {"a symbolic link to a name of 256 bytes",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         fs::create_symlink(name_of(256, extension, "n"), folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::refused_as_too_long},
      {"a name of 255 bytes in two-byte characters",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return folder / name_of(255, extension, "ñ");
       },
       Outcome::written},
  };
  check(cases);
}

TEST_P(ExportOutputFile, NeverReplacesOrWritesIntoADeviceNode) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  // A node of the device that refuses every write (/dev/full), made in the case folder.
  const auto device_node = [](const fs::path& at) {
    EXPECT_EQ(::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << at;
    return at;
  };
  const std::vector<Case> cases = {
      {"a device node",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return device_node(folder / ("out" + extension));
       },
       Outcome::refused_as_special},
      {"a symbolic link to a device node",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         device_node(folder / "device");
         fs::create_symlink("device", folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::refused_as_special},
  };
  check(cases);
}

// A kernel file looks like a regular file, and a folder made among them would be a kernel object
// (a cgroup): every such output is refused before any work, the file keeps what it held and no
// folder is made there. The cgroup's rows need root, to make a cgroup of the test's own.
TEST_P(ExportOutputFile, AKernelFileIsRefusedBeforeAnyWorkAndNothingIsMadeThere) {
  const auto at = [](const std::string& path) {
    return [path](const fs::path&, const fs::path&, const std::string& extension) {
      return fs::path(path.ends_with('-') ? path + "export" + extension : path);
    };
  };
  std::vector<Case> cases = {
      {"a file of sysfs", at("/sys/kernel/uevent_seqnum"), Outcome::refused_as_special},
      {"a file not made yet in sysfs", at("/sys/kernel/solvane-"), Outcome::refused_as_special},
      {"a kernel setting in /proc", at("/proc/sys/kernel/ostype"), Outcome::refused_as_special},
      {"a file in a folder not made yet in /proc", at("/proc/self/new/solvane-"), Outcome::refused_as_special},
      {"a symbolic link to a kernel setting in /proc",
       [](const fs::path& folder, const fs::path&, const std::string& extension) {
         fs::create_symlink("/proc/sys/kernel/ostype", folder / ("out" + extension));
         return folder / ("out" + extension);
       },
       Outcome::refused_as_special},
  };
  const testing_support::TestCgroup cgroup;
  if (!cgroup.setting().empty()) {
    const auto setting_bytes = [&cgroup] { return read_file(cgroup.setting()); };
    const auto made_below = [&cgroup] {
      return fmt::format("{}", fmt::join(testing_support::file_names(cgroup.path() / "new"), ", "));
    };
    cases.push_back({"a setting of a cgroup", at(cgroup.setting().string()), Outcome::refused_as_special, "", false,
                     setting_bytes});
    cases.push_back({"a symbolic link to a setting of a cgroup",
                     [&cgroup](const fs::path& folder, const fs::path&, const std::string& extension) {
                       fs::create_symlink(cgroup.setting(), folder / ("out" + extension));
                       return folder / ("out" + extension);
                     },
                     Outcome::refused_as_special, "", false, setting_bytes});
    cases.push_back({"a folder not made yet in a cgroup (a new cgroup)", at((cgroup.path() / "new" / "solvane-").string()),
                     Outcome::refused_as_special, "", false, made_below});
  } else {
    std::cout << "[  NOTE    ] no cgroup of the test's own (needs root): the cgroup's rows are left out\n";
  }
  check(cases);
}

// A disk that fills up while the export writes (a small tmpfs, mounted by the test as root): the
// export fails, and of the folders on the way to its output those it made go again; a folder
// that was there before stays.
TEST_P(ExportOutputFile, AnExportThatFailsOnAFullDiskLeavesNoFolderItMade) {
  // Two pages: one for an earlier file, and a filler that is short to print.
  static constexpr size_t disk_bytes = 8192;
  if (testing_support::FullDisk probe(dir_ / "probe", disk_bytes); !probe.mounted()) GTEST_SKIP() << probe.failure();
  std::vector<std::unique_ptr<testing_support::FullDisk>> disks;  // unmounted before the case folders go
  const auto full_disk = [&disks](const fs::path& at, const std::map<std::string, std::string>& first = {}) {
    disks.push_back(std::make_unique<testing_support::FullDisk>(at, disk_bytes, first));
    EXPECT_TRUE(disks.back()->mounted()) << disks.back()->failure();
    return at;
  };
  const std::vector<Case> cases = {
      {"the output's folder, made on a full disk",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return full_disk(folder / "disk") / "new" / ("out" + extension);
       },
       Outcome::failed_for_no_space},
      {"three folders made on a full disk below one that was there",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         fs::create_directory(full_disk(folder / "disk") / "kept");
         return folder / "disk" / "kept" / "a" / "b" / "c" / ("out" + extension);
       },
       Outcome::failed_for_no_space},
      // ffmpeg ends with status 0 when it cannot write an output that fits its buffer (an MP3).
      {"an earlier export on a full disk",
       [&](const fs::path& folder, const fs::path&, const std::string& extension) {
         return full_disk(folder / "disk", {{"out" + extension, "earlier export"}}) / ("out" + extension);
       },
       Outcome::failed_for_no_space},
  };
  check(cases);
}

// The LUT export through Compressor, which writes the output itself: refused before anything
// is looked for (here, where Compressor cannot be installed, its absence would be the answer).
TEST(ExportOutputFileThroughCompressor, ANameLongerThanItsFolderTakesIsRefusedBeforeAnyWork) {
  testing_support::TempDir dir;
  const Sources sources = make_sources(dir / "sources");
  const fs::path output = dir / (std::string(252, 'n') + ".mov");
  json payload = lut_payload(sources, sources.clip, output);
  payload["args"]["exportEngine"] = "tintora";
  const std::map<std::string, std::string> before = snapshot(dir.path());
  const DriverRun run = run_driver({.name = "LUT through Compressor", .command = "apply_lut_export"}, payload, false);
  EXPECT_EQ(run.answer, "reject " + json(fmt::format("No se pudo sobrescribir la salida ({}): File name too long (os "
                                                     "error 36)",
                                                     output.string()))
                                        .dump());
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportOutputFile, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<ExportKind>& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
