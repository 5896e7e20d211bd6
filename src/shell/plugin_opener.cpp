// The opener plugin: addresses in the default application, files shown in the file manager, and
// the links of the page that must open outside the window.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "core/os_error.h"
#include "shell/grants.h"
#include "shell/plugins.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using Launcher = std::shared_ptr<const shell::UriLauncher>;
using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;

// Checks the address against the configured grants before the launcher sees it, so a refused
// address never reaches the default application; the launcher's own error passes back unchanged.
Result<void> open_url(const shell::Shell& shell, const Launcher& launcher, const std::string& url) {
  if (!grants::url_allowed(shell.config.grants, url))
    return fail(fmt::format("Not allowed to open url {}", url));
  return (*launcher)(url);
}

// Turns each path into a file URI for the file manager. An empty list fails before any check, and
// the first path that is relative or does not exist fails the whole list with the ENOENT text.
Result<std::vector<std::string>> file_uris(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no path to reveal");
  std::vector<std::string> uris;
  for (const auto& path : paths) {
    std::error_code error;
    if (!fs::path(path).is_absolute() || !fs::exists(path, error))
      return fail(fmt::format("{}: {}", path, core::os_error_text(ENOENT)));
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                 &g_free);
    if (!uri) return fail(fmt::format("invalid path {}", path));
    uris.emplace_back(uri.get());
  }
  return uris;
}

// Without a file manager on the session bus: open the folders that hold the files.
Result<void> open_folders(const std::vector<std::string>& paths, const Launcher& launcher) {
  // A set both drops duplicates and sorts, so two files in one folder open that folder once, in
  // path order: /a/x and /a/y give just /a.
  std::set<std::string> folders;
  for (const auto& path : paths) folders.insert(fs::path(path).parent_path().string());
  for (const auto& folder : folders) {
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr),
                                                 &g_free);
    if (!uri) return fail(fmt::format("invalid path {}", folder));
    // Stops at the first folder the launcher cannot open and returns its error; folders opened
    // before it stay open.
    if (auto opened = (*launcher)(uri.get()); !opened) return opened;
  }
  return {};
}

// Lets reveal skip the bus when no bus address is set and the usual per-user socket does not
// exist, going straight to the folder fallback.
bool session_bus_reachable() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime_dir && fs::exists(fs::path(runtime_dir) / "bus", error);
}

// Carries what reveal_answered needs across the asynchronous D-Bus call; reveal allocates it with
// new, and reveal_answered takes ownership on entry and frees it.
struct RevealCall {
  std::vector<std::string> paths;
  Launcher launcher;
  Responder responder;
};

// Any reply counts as success. Any failure, including no file manager owning the name or the
// five-second timeout, falls back to opening the containing folders with the same launcher.
void reveal_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  ErrorPtr error(raw_error, &g_error_free);
  if (reply) {
    g_variant_unref(reply);
    call->responder.answer(true, "null");
    return;
  }
  answer(call->responder, open_folders(call->paths, call->launcher));
}

// Paths are checked and converted before any bus work, so bad input is refused the same way with
// or without a file manager.
void reveal(std::vector<std::string> paths, const Launcher& launcher, Responder responder) {
  auto uris = file_uris(paths);
  if (!uris) return answer(responder, Result<void>(std::unexpected(uris.error())));
  GDBusConnection* bus = session_bus_reachable() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                                                 : nullptr;
  if (!bus) return answer(responder, open_folders(paths, launcher));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : *uris) g_variant_builder_add(&items, "s", uri.c_str());
  // Asks the FileManager1 service to ShowItems with the URI list and an empty startup id, waiting
  // at most 5000 ms; the answer arrives later in reveal_answered.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, reveal_answered,
                         new RevealCall{std::move(paths), launcher, std::move(responder)});
  g_object_unref(bus);
}

}  // namespace

Result<void> launch_default(const std::string& uri) {
  GError* raw_error = nullptr;
  // The GError may be left unset on failure, hence the fallback text.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) return {};
  ErrorPtr error(raw_error, &g_error_free);
  return fail(fmt::format("failed to open {}: {}", uri, error ? error->message : "unknown error"));
}

// The launcher is shared by the command handler and by the open_link hook that setup installs, so
// both go through the same grant check in open_url.
shell::Plugin opener(shell::UriLauncher launcher) {
  auto shared = std::make_shared<const shell::UriLauncher>(std::move(launcher));
  auto handle = [shared](shell::Shell& shell, shell::PluginRequest& request) {
    if (request.command == "open_url") {
      auto url = text(request, "url");
      answer(request.responder, url ? open_url(shell, shared, *url)
                                    : Result<void>(std::unexpected(url.error())));
      return true;
    }
    if (request.command == "reveal_item_in_dir") {
      auto paths = texts(request, "paths");
      if (!paths)
        answer(request.responder, Result<void>(std::unexpected(paths.error())));
      else
        reveal(std::move(*paths), shared, request.responder);
      return true;
    }
    // Any other command is reported by route as not found.
    return false;
  };
  auto setup = [shared](shell::Shell& shell) {
    // The hook drops the result, so a refused or failed link just does nothing. It holds a
    // reference to the shell, which owns the hook.
    shell.open_link = [&shell, shared](const std::string& url) { (void)open_url(shell, shared, url); };
  };
  return {"opener", std::move(handle), std::move(setup)};
}

}  // namespace plugins
