/*
 * Writes nlohmann JSON values as text with its own writer, for both ordered_json and json.
 * write_value walks containers recursively. It hands scalars to write_scalar and every string,
 * object keys included, to write_string, which first passes the text through valid_utf8. Floats go
 * through json_float. shortest_digits splits a float into round-trip digits and a point position,
 * which plain_decimal or exponent_form then lay out.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace core {
namespace {

// The shortest decimal digits of a finite, non-zero magnitude and the position of the decimal
// point relative to them: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
};

// Takes a finite, positive magnitude; callers pass fabs of a non-zero value. Scientific to_chars
// without a precision gives the shortest digits that read back as the same double.
ShortestDigits shortest_digits(double magnitude) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, end - buffer);  // "d.ddde±XX"
  size_t e = text.find('e');
  ShortestDigits result;
  for (char c : text.substr(0, e))
    if (c != '.') result.digits += c;
  // atoi reads the signed exponent, e.g. "+03". Adding one moves from d.ddd×10^e to
  // 0.dddd×10^point: 1234.5 is "1.2345e+03", so digits "12345" and point 4.
  result.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return result;
}

// Digits laid out without an exponent: "1234.5", "0.00012", "1000".
std::string plain_decimal(const ShortestDigits& d) {
  int length = static_cast<int>(d.digits.size());
  // Point at or before the first digit: 1.2e-4 has digits "12" and point -3, giving "0." + "000" +
  // "12".
  if (d.point <= 0) return "0." + std::string(-d.point, '0') + d.digits;
  // Point at or after the last digit: 1000 has digits "1" and point 4, giving "1000" with no
  // decimal point.
  if (d.point >= length) return d.digits + std::string(d.point - length, '0');
  return d.digits.substr(0, d.point) + "." + d.digits.substr(d.point);
}

// Point -5 with digits "95" gives "9.5e-6". A single digit gets no decimal point, as in "1e16".
// The exponent is written without padding.
std::string exponent_form(const ShortestDigits& d) {
  std::string mantissa = d.digits.substr(0, 1);
  if (d.digits.size() > 1) mantissa += "." + d.digits.substr(1);
  return fmt::format("{}e{}", mantissa, d.point - 1);
}

void write_string(std::string& out, std::string_view raw) {
  std::string text = valid_utf8(raw);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // The unsigned char cast keeps UTF-8 bytes from 0x80 up, which are negative as a signed
        // char, from counting as control characters. Those bytes pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

template <class Json>
void write_scalar(std::string& out, const Json& value) {
  // Null and any other non-scalar type fall to the default and are written as "null".
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += fmt::format("{}", value.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += fmt::format("{}", value.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += json_float(value.template get<double>()); break;
    case nlohmann::json::value_t::string: write_string(out, value.template get_ref<const std::string&>()); break;
    default: out += "null";
  }
}

// `indent` < 0: compact; otherwise the current depth's indent in spaces, pretty.
template <class Json>
void write_value(std::string& out, const Json& value, int indent) {
  bool pretty = indent >= 0;
  auto open_line = [&](int width) {
    if (pretty) out += '\n' + std::string(width, ' ');
  };
  // Binary values are rebuilt as an array of their byte values and written like any array.
  if (value.is_binary()) {
    write_value(out, Json(std::vector<uint8_t>(value.get_binary().begin(), value.get_binary().end())), indent);
    return;
  }
  if (!value.is_structured()) {
    write_scalar(out, value);
    return;
  }
  bool is_object = value.is_object();
  out += is_object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    open_line(indent + 2);
    if (is_object) {
      write_string(out, it.key());
      out += pretty ? ": " : ":";
    }
    // In compact mode -1 is passed down, so nested values stay compact.
    write_value(out, *it, pretty ? indent + 2 : -1);
  }
  // An empty container never opened a line, so it stays "[]" or "{}".
  if (!first) open_line(indent);
  out += is_object ? '}' : ']';
}

template <class Json>
std::string write(const Json& value, int indent) {
  std::string out;
  write_value(out, value, indent);
  return out;
}

}  // namespace

// An indent of -1 selects compact output; an indent of 0 is the top depth of pretty output.
std::string json_compact(const nlohmann::ordered_json& value) { return write(value, -1); }
std::string json_compact(const nlohmann::json& value) { return write(value, -1); }
std::string json_pretty(const nlohmann::ordered_json& value) { return write(value, 0); }
std::string json_pretty(const nlohmann::json& value) { return write(value, 0); }

std::string json_string(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

std::string json_float(double value) {
  if (!std::isfinite(value)) return "null";
  std::string sign = std::signbit(value) ? "-" : "";
  // Zero keeps its sign, so -0.0 becomes "-0.0".
  if (value == 0) return sign + "0.0";
  ShortestDigits d = shortest_digits(std::fabs(value));
  int length = static_cast<int>(d.digits.size());
  // 1e16 has point 17 and goes to exponent form. 1e-5 has point -4 and stays "0.00001", while
  // 9.5e-6 has point -5 and goes to exponent form.
  if (d.point > 16 || d.point <= -5) return sign + exponent_form(d);
  std::string text = plain_decimal(d);
  // Only whole values lack a decimal point here: 100 is "100", then "100.0".
  if (d.point >= length) text += ".0";
  return sign + text;
}

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  if (value == 0) return sign + "0.0";
  ShortestDigits d = shortest_digits(std::fabs(value));
  std::string text = plain_decimal(d);
  // plain_decimal omits the decimal point only for whole values, so 1e300 becomes a 1 and 300
  // zeros, then ".0".
  if (text.find('.') == std::string::npos) text += ".0";
  return sign + text;
}

}  // namespace core
