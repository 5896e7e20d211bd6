#pragma once
// Strict reading of command arguments from the page's JSON: exact types, integers in range,
// every record field required, unknown keys ignored, and an array of the values in declaration
// order accepted in place of the object. Every failure is the exact message the page shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "core/result.h"

namespace arg_reader {

// The offending value as messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `95.0`", "string \"a\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// One reader per value type: (JSON value) -> the value, or the reader's message.
Result<std::string> read_text(const nlohmann::json& value);
Result<bool> read_boolean(const nlohmann::json& value);
Result<uint8_t> read_u8(const nlohmann::json& value);
Result<uint32_t> read_u32(const nlohmann::json& value);
Result<double> read_f64(const nlohmann::json& value);
Result<std::vector<std::string>> read_texts(const nlohmann::json& value);

// One reader per argument record (the 11 records of args.h), from an object or an array.
template <class Record>
Result<Record> read_record(const nlohmann::json& value);
template <> Result<ExportMp3Args> read_record(const nlohmann::json&);
template <> Result<TranscodeAudioExportArgs> read_record(const nlohmann::json&);
template <> Result<TranscodeVideoExportArgs> read_record(const nlohmann::json&);
template <> Result<ApplyLutExportArgs> read_record(const nlohmann::json&);
template <> Result<TranscodeImageExportArgs> read_record(const nlohmann::json&);
template <> Result<ExportLookbookPackageArgs> read_record(const nlohmann::json&);
template <> Result<ProbeSourceBitrateArgs> read_record(const nlohmann::json&);
template <> Result<ProbeSourceResolutionArgs> read_record(const nlohmann::json&);
template <> Result<ProbeGyroflowInputArgs> read_record(const nlohmann::json&);
template <> Result<ProbeSourceImageArgs> read_record(const nlohmann::json&);
template <> Result<ProbePdfPagesArgs> read_record(const nlohmann::json&);

template <class T>
using ValueReader = Result<T> (*)(const nlohmann::json&);

// Reads the payload key `key` of command `command`. A missing key (or a payload that is not an
// object) and a malformed value are both reported as
// "invalid args `{key}` for command `{command}`: {reason}".
template <class T>
Result<T> read_payload_key(const nlohmann::json& payload, std::string_view command, std::string_view key,
                           ValueReader<T> read);

// The value of the payload key, or the wrapped message of a missing key.
Result<const nlohmann::json*> find_payload_key(const nlohmann::json& payload, std::string_view command,
                                               std::string_view key);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
Result<T> read_payload_key(const nlohmann::json& payload, std::string_view command, std::string_view key,
                           ValueReader<T> read) {
  Result<const nlohmann::json*> value = find_payload_key(payload, command, key);
  if (!value) return std::unexpected(std::move(value.error()));
  Result<T> read_value = read(**value);
  if (!read_value) return fail(invalid_args(key, command, read_value.error()));
  return read_value;
}

// The record under the payload key "args".
template <class Record>
Result<Record> read_args_key(const nlohmann::json& payload, std::string_view command) {
  return read_payload_key<Record>(payload, command, "args", &read_record<Record>);
}

}  // namespace arg_reader
