#pragma once
// The key-value settings store: one JSON object per file in the application's data folder,
// held in memory between a load and a save. Saving replaces the file atomically.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace settings_store {

struct Store {
  std::filesystem::path file;
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
};

// The file of a store name inside the data folder. Names are plain relative paths without "."
// or ".." components or NUL bytes: "settings.json".
[[nodiscard]] Result<std::filesystem::path> store_file(const std::filesystem::path& data_dir,
                                                       std::string_view name);

// A missing file is an empty store; a file that is not a JSON object is an error.
[[nodiscard]] Result<Store> load(const std::filesystem::path& file);

// Writes a temporary file beside the store, flushes it to disk and renames it over the store,
// so a crash leaves either the old or the new file, never a mix. The store's folder is made when
// missing, and only where no other user could change it (see core::open_own_folder); elsewhere
// the save is refused and nothing is made.
[[nodiscard]] Result<void> save(const Store& store);

}  // namespace settings_store
