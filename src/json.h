// The system's own JSON encoder, JSON parsing without exceptions, and the record reader.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Json = nlohmann::json;             // objects keep their keys sorted by bytes
using Record = nlohmann::ordered_json;  // objects keep their declared field order

// Compact JSON text; `{}` when a value cannot be encoded (a non-finite number).
std::string mustJSON(const Json& v);
std::string mustJSON(const Record& v);
// Two-space indented form with the same escaping and number rules; `{}` on failure.
std::string mustJSONIndent(const Json& v);
// The indented text, or nothing when the value cannot be encoded: for files, which must
// never be replaced by a placeholder.
std::optional<std::string> encodeJSONIndent(const Json& v);
// mustJSON plus a line feed on standard output.
void writeJSON(const Json& v);
void writeJSON(const Record& v);

// An integer value within the signed 64-bit range (unsigned values included); nothing
// for other types and for larger unsigned values.
std::optional<int64_t> jsonInt64(const Json& v);

// Parses a JSON text; the error is the parser's description of the problem.
std::expected<Json, std::string> parseJSON(std::string_view text);

// The value under `name`, matched exactly or, failing that, without regard to letter
// case; null when `obj` is no object or has no such key.
const Json* findField(const Json& obj, std::string_view name);

// Record fields: a key matches a field exactly or, failing that, without regard to letter
// case. JSON null and a missing key leave the field unchanged; a value of the wrong type
// fails with a message naming the field.
std::expected<void, std::string> readField(const Json& obj, std::string_view name, std::string& out);
std::expected<void, std::string> readField(const Json& obj, std::string_view name, int64_t& out);
std::expected<void, std::string> readField(const Json& obj, std::string_view name, double& out);
std::expected<void, std::string> readField(const Json& obj, std::string_view name, bool& out);
std::expected<void, std::string> readField(const Json& obj, std::string_view name,
                                           std::vector<std::string>& out);
