#pragma once
// The machine this process runs on, as the system names it: its machine id (machine-id(5)), 32
// lowercase hexadecimal digits that stay the same from boot to boot. Two machines that share a
// home folder (a network home) tell their files apart by it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The first of `files` that holds a machine id (a line ending after it is allowed); none when
// none does: the system has none yet ("uninitialized" while it first boots), or none at all
// (a container that was given none).
std::optional<std::string> machine_id(const std::vector<std::filesystem::path>& files = {"/etc/machine-id",
                                                                                        "/var/lib/dbus/machine-id"});

// 32 lowercase hexadecimal digits.
bool is_machine_id(std::string_view text);

}  // namespace core
