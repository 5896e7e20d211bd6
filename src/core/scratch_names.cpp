#include "core/scratch_names.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace core {
namespace {

constexpr std::string_view name_part_alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t random_part_size = 8;

// Takes `prefix` off the front of `text`; false when it does not start so.
bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool take_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// The random part of a name; getrandom answers at once once the system has started up.
std::string random_part() {
  unsigned char bytes[random_part_size];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Not random, but still apart from this process's other names and, through the clock, most
    // likely from another process's.
    static std::atomic<uint64_t> counter{0};
    uint64_t mixed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    for (unsigned char& byte : bytes) {
      mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9ULL;
      byte = static_cast<unsigned char>(mixed >> 56);
    }
  }
  std::string part;
  for (unsigned char byte : bytes) part += name_part_alphabet[byte % name_part_alphabet.size()];
  return part;
}

bool is_name_part(std::string_view text, size_t size) {
  return text.size() == size && text.find_first_not_of(name_part_alphabet) == std::string_view::npos;
}

// Takes "{pid}-{random}" of the process `pid` off the end of `text`.
bool take_name_part(std::string_view& text, pid_t pid) {
  const std::string pid_part = fmt::format("{}-", pid);
  if (text.size() < pid_part.size() + random_part_size) return false;
  if (!is_name_part(text.substr(text.size() - random_part_size), random_part_size)) return false;
  text.remove_suffix(random_part_size);
  return take_suffix(text, pid_part);
}

}  // namespace

std::string scratch_name_part() { return fmt::format("{}-{}", ::getpid(), random_part()); }

ScratchKind scratch_name_kind(std::string_view name, pid_t pid) {
  std::string_view rest = name;
  // ".{output name}.{pid}-{random}.part": the output's name may be cut short or left out.
  if (take_prefix(rest, ".") && take_suffix(rest, partial_file_extension) && take_name_part(rest, pid) &&
      take_suffix(rest, ".")) {
    return ScratchKind::file;
  }
  rest = name;
  if (!take_prefix(rest, "quorvex-")) return ScratchKind::none;
  const std::string pid_part = fmt::format("{}-", pid);
  for (std::string_view purpose : {"lookbook-", "compressor-"}) {
    std::string_view folder = rest;
    // mkdtemp's six characters.
    if (take_prefix(folder, purpose) && take_prefix(folder, pid_part) && folder.size() == 6 &&
        std::ranges::all_of(folder, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      return ScratchKind::folder;
    }
  }
  // "{pid}-{random}-{name}" after the purpose; the name may be cut short or left out.
  struct NamedFile {
    std::string_view purpose, extension;
  };
  for (const NamedFile& file : {NamedFile{"decode-", ".png"}, NamedFile{"vidstab-", ".trf"},
                                NamedFile{"stabilized-", ".mov"}, NamedFile{"gyroflow-", ".mov"}}) {
    std::string_view named = rest;
    if (take_prefix(named, file.purpose) && take_prefix(named, pid_part) && take_suffix(named, file.extension) &&
        named.size() > random_part_size && is_name_part(named.substr(0, random_part_size), random_part_size) &&
        named[random_part_size] == '-') {
      return ScratchKind::file;
    }
  }
  return ScratchKind::none;
}

}  // namespace core
