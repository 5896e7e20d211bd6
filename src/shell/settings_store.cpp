#include "shell/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.h"
#include "core/os_error.h"
#include "core/own_folder.h"
#include "core/scratch_names.h"
#include "core/unique_fd.h"

namespace settings_store {
namespace {

namespace fs = std::filesystem;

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
  // Root run with an ordinary user's data folder (sudo keeping HOME), or with it in a folder a
  // group of other users may write, makes nothing there and writes through no link placed
  // there: the files are made and renamed in the folder as opened and checked, wherever its path
  // leads by then.
  const auto folder = core::open_own_folder(store.file.parent_path(), 1);
  if (!folder) return fail(fmt::format("failed to save {}: {}", store.file.string(), folder.error()));
  const std::string name = store.file.filename().string();
  const std::string temporary = fmt::format(".{}.{}", name, core::scratch_name_part());
  const fs::path temporary_path = store.file.parent_path() / temporary;

  constexpr int new_file = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  core::UniqueFd fd(::openat(folder->get(), temporary.c_str(), new_file, 0600));
  if (!fd) return fail(os_failure("failed to create", temporary_path, errno));
  const auto remove_temporary = [&] { ::unlinkat(folder->get(), temporary.c_str(), 0); };

  if (auto written = write_all(fd.get(), core::json_pretty(store.values), temporary_path); !written) {
    remove_temporary();
    return written;
  }
  if (::fsync(fd.get()) != 0) {
    const int failure = errno;
    remove_temporary();
    return fail(os_failure("failed to write", temporary_path, failure));
  }
  fd.reset();
  if (::renameat(folder->get(), temporary.c_str(), folder->get(), name.c_str()) != 0) {
    const int failure = errno;
    remove_temporary();
    return fail(os_failure("failed to replace", store.file, failure));
  }
  // The folder entry of the rename reaches the disk only with the folder itself flushed.
  ::fsync(folder->get());
  return {};
}

}  // namespace settings_store
