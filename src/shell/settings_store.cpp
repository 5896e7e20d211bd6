#include "shell/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "core/json.h"
#include "core/own_folder.h"
#include "core/os_error.h"

namespace settings_store {
namespace {

namespace fs = std::filesystem;

struct FdCloser {
  void operator()(int* fd) const {
    ::close(*fd);
    delete fd;
  }
};
using UniqueFd = std::unique_ptr<int, FdCloser>;

std::string os_failure(std::string_view what, const fs::path& path, int error_number) {
  return fmt::format("{} {}: {}", what, path.string(), core::os_error_text(error_number));
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(os_failure("failed to write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The folder entry of the rename reaches the disk only with the folder itself flushed.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<fs::path> store_file(const fs::path& data_dir, std::string_view name) {
  const fs::path relative(name);
  bool plain = !name.empty() && relative.is_relative();
  for (const auto& part : relative)
    if (part == "." || part == "..") plain = false;
  if (!plain || name.ends_with('/') || name.find('\0') != std::string_view::npos) return fail(fmt::format("invalid store path `{}`", name));
  return data_dir / relative;
}

Result<Store> load(const fs::path& file) {
  Store store{.file = file};
  std::ifstream input(file, std::ios::binary);
  if (!input) {
    if (errno == ENOENT) return store;
    return fail(os_failure("failed to read", file, errno));
  }
  std::stringstream text;
  text << input.rdbuf();
  auto values = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (values.is_discarded() || !values.is_object())
    return fail(fmt::format("failed to read {}: not a JSON object", file.string()));
  store.values = std::move(values);
  return store;
}

Result<void> save(const Store& store) {
  // Root run with an ordinary user's data folder (sudo keeping HOME) makes nothing there and
  // writes through no link that user placed.
  const auto own = core::own_folder(store.file.parent_path(), 1);
  if (!own)
    return fail(fmt::format("failed to save {}: its folder cannot be made, or another user could change it",
                            store.file.string()));
  const fs::path& folder = *own;
  const fs::path file = folder / store.file.filename();

  std::string temporary = (folder / ("." + store.file.filename().string() + ".XXXXXX")).string();
  const int raw_fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw_fd < 0) return fail(os_failure("failed to create", temporary, errno));
  UniqueFd fd(new int(raw_fd));
  const auto remove_temporary = [&] { ::unlink(temporary.c_str()); };

  if (auto written = write_all(*fd, core::json_pretty(store.values), temporary); !written) {
    remove_temporary();
    return written;
  }
  if (::fsync(*fd) != 0) {
    const int failure = errno;
    remove_temporary();
    return fail(os_failure("failed to write", temporary, failure));
  }
  fd.reset();
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int failure = errno;
    remove_temporary();
    return fail(os_failure("failed to replace", file, failure));
  }
  sync_folder(folder);
  return {};
}

}  // namespace settings_store
