#pragma once
// The project's one JSON writer. Every JSON text the native side sends (answers, records, the
// progress event) is written here, so every float in it has the same form.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace core {

// No white space at all: {"pct":2.0,"label":"Preparando"}.
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_compact(const nlohmann::json& value);

// Two-space indent, "key": value, empty containers as [] and {}, no final line break.
std::string json_pretty(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);

// A JSON string literal with its quotes: standard escapes, other control characters as
// \u00XX, everything else as UTF-8; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// The one float form of every JSON text: the shortest digits that read back as the same
// double; whole values keep ".0" (2.0, 100.0); exponent form below 1e-5 and from 1e16 on
// ("9.5e-6", "1e16"); null when not finite.
std::string json_float(double value);

// A float as decoding messages show it: shortest round-trip digits, never in exponent form,
// ".0" added to whole values (1e300 is a 1 and 300 zeros, then ".0"); "NaN", "inf", "-inf".
std::string display_float(double value);

}  // namespace core
