// The file-system plugin: reads and folder creation inside the granted scope. Every path is
// resolved first and the operation works on the resolved path, so what was checked is what is
// touched.

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/json.h"
#include "core/os_error.h"
#include "shell/fs_scope.h"
#include "shell/plugins.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A byte list of a larger file would not fit in memory as JSON text.
constexpr std::uintmax_t largest_readable_file = 64u * 1024 * 1024;

// The home folder is read from GLib on each call, and allow and deny come from the grants.
fs_scope::Scope scope_of(const shell::Shell& shell) {
  return {shell.config.grants.fs_allow, shell.config.grants.fs_deny, g_get_home_dir()};
}

std::string os_failure(const fs::path& path, const std::error_code& error) {
  return fmt::format("{}: {}", path.string(), core::os_error_text(error.value()));
}

Result<std::string> read_whole(const fs::path& path) {
  std::error_code error;
  // file_size fails on a folder, so reading one is refused before anything is opened. The limit is
  // 64 MiB, which is 67108864 bytes.
  const auto size = fs::file_size(path, error);
  if (error) return fail(os_failure(path, error));
  if (size > largest_readable_file)
    return fail(fmt::format("{}: file too large to read ({} bytes)", path.string(), size));
  std::ifstream input(path, std::ios::binary);
  if (!input) return fail(os_failure(path, std::error_code(errno, std::generic_category())));
  return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

Result<json> path_exists(const fs::path& path) {
  std::error_code error;
  // symlink_status tests the entry itself rather than what it points to. A lookup error gives an
  // unknown status, which answers false.
  return fs::exists(fs::symlink_status(path, error));
}

Result<json> make_folder(const fs::path& path, bool recursive) {
  std::error_code error;
  // Recursive creation succeeds on a folder that already exists, while the single-level form
  // reports file_exists for it.
  if (recursive)
    fs::create_directories(path, error);
  else if (!fs::create_directory(path, error) && !error)
    error = std::make_error_code(std::errc::file_exists);
  if (error) return fail(os_failure(path, error));
  return nullptr;
}

Result<json> read_folder(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) return fail(os_failure(path, error));
  std::vector<json> list;
  for (const auto& entry : entries) {
    // A failing type query answers false for that flag instead of failing the listing. A link to a
    // folder counts as both isDirectory and isSymlink.
    std::error_code ignored;
    list.push_back({{"name", entry.path().filename().string()},
                    {"isDirectory", entry.is_directory(ignored)},
                    {"isFile", entry.is_regular_file(ignored)},
                    {"isSymlink", entry.is_symlink(ignored)}});
  }
  // Directory order is unspecified, so entries are sorted by name, byte by byte.
  std::ranges::sort(list, {}, [](const json& item) { return item["name"].get<std::string>(); });
  return json(std::move(list));
}

Result<json> read_bytes(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  json list = json::array();
  // Each byte becomes a JSON number from 0 to 255.
  for (const unsigned char byte : *bytes) list.push_back(byte);
  return list;
}

Result<json> read_text(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return core::valid_utf8(*bytes);
}

// Lines end at "\n", a "\r" before it dropped; a last line without "\n" counts.
Result<json> read_lines(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return text;
  // "a\r\nb" gives ["a", "b"], "a\n" gives ["a"] with no empty last line, and "\n\n" gives ["",
  // ""].
  const auto content = text->get<std::string>();
  json lines = json::array();
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    auto line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Result<json> carry_out(const shell::Shell& shell, const shell::PluginRequest& request) {
  auto given = text(request, "path");
  if (!given) return std::unexpected(given.error());
  // The scope check runs first for every command, so the later steps only see the resolved path.
  auto path = fs_scope::check(scope_of(shell), *given);
  if (!path) return std::unexpected(path.error());
  if (request.command == "exists") return path_exists(*path);
  if (request.command == "mkdir") {
    auto recursive = flag(request, "recursive");
    if (!recursive) return std::unexpected(recursive.error());
    return make_folder(*path, *recursive);
  }
  if (request.command == "read_dir") return read_folder(*path);
  if (request.command == "read_file") return read_bytes(*path);
  if (request.command == "read_text_file") return read_text(*path);
  // Only read_text_file_lines reaches here, because fs() passes just the six listed names.
  return read_lines(*path);
}

}  // namespace

shell::Plugin fs() {
  auto handle = [](shell::Shell& shell, shell::PluginRequest& request) {
    static constexpr std::string_view commands[] = {"exists", "mkdir", "read_dir", "read_file",
                                                     "read_text_file", "read_text_file_lines"};
    // Names outside this list return false, so the router can report them as not found.
    if (std::ranges::find(commands, request.command) == std::end(commands)) return false;
    answer(request.responder, carry_out(shell, request));
    return true;
  };
  return {"fs", std::move(handle), {}};
}

}  // namespace plugins
