#pragma once
// Failures are values: every fallible step returns its result or the text the page will show.

#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// `return fail("No se encontró el archivo de entrada: " + path);`
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}
