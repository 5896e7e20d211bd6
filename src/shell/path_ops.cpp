/*
 * Implements the text-only path commands on one shared split, which turns a path into an absolute
 * flag plus its non-empty, non-"." names. compose rebuilds text from a range of those names.
 * dirname, basename, extname and normalize all go through this pair, so "a//./b" and "a/b" behave
 * alike; join works on the raw parts instead.
 */
#include "shell/path_ops.h"

#include <fmt/format.h>

namespace path_ops {
namespace {

struct Split {
  bool absolute = false;
  std::vector<std::string_view> names;  // without empty and "." components
};

Split split(std::string_view path) {
  Split result{.absolute = path.starts_with('/')};
  std::size_t start = 0;
  // Running while start equals the size handles a trailing "/" and the empty path: "" yields no
  // names after one pass.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto name = path.substr(start, end - start);
    if (!name.empty() && name != ".") result.names.push_back(name);
    start = end + 1;
  }
  return result;
}

std::string compose(bool absolute, auto first, auto last) {
  std::string text = absolute ? "/" : "";
  for (auto it = first; it != last; ++it) {
    if (it != first) text += '/';
    text += *it;
  }
  return text;
}

std::string_view last_name(std::string_view path) {
  const auto parts = split(path);
  // A trailing ".." has no file name, so basename and extname treat "a/.." as nameless.
  return parts.names.empty() || parts.names.back() == ".." ? std::string_view{} : parts.names.back();
}

}  // namespace

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // ["a", "/b", "c"] gives "/b/c", and a part after one ending in "/" gets no extra separator.
    if (part.starts_with('/') || joined.empty())
      joined = part;
    else
      joined += joined.ends_with('/') ? part : "/" + part;
  }
  return joined;
}

Result<std::string> dirname(std::string_view path) {
  const auto parts = split(path);
  if (parts.names.empty()) return fail(fmt::format("the path `{}` has no parent", path));
  // This drops the last name. "/a" keeps only the root and composes to "/", while "/" has no names
  // and fails.
  return compose(parts.absolute, parts.names.begin(), parts.names.end() - 1);
}

Result<std::string> basename(std::string_view path, std::string_view suffix) {
  const auto name = last_name(path);
  if (name.empty()) return fail(fmt::format("the path `{}` has no file name", path));
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
    return std::string(name.substr(0, name.size() - suffix.size()));
  return std::string(name);
}

Result<std::string> extname(std::string_view path) {
  const auto name = last_name(path);
  const auto dot = name.rfind('.');
  // A dot at 0 marks a hidden name, not an extension. ".bashrc" fails, "a.tar.gz" gives "gz" and
  // "a." gives "".
  if (dot == std::string_view::npos || dot == 0)
    return fail(fmt::format("the path `{}` has no extension", path));
  return std::string(name.substr(dot + 1));
}

std::string normalize(std::string_view path) {
  const auto parts = split(path);
  std::vector<std::string_view> names;
  for (const auto name : parts.names) {
    if (name != "..")
      names.push_back(name);
    else if (!names.empty() && names.back() != "..")
      names.pop_back();
    else if (!parts.absolute)
      names.push_back(name);
  }
  auto text = compose(parts.absolute, names.begin(), names.end());
  return text.empty() ? "." : text;
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

}  // namespace path_ops
