// The system's own JSON encoder, JSON parsing without exceptions, and the record reader.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Maps: objects keep their keys sorted by bytes.
using Json = nlohmann::json;
// Records: objects keep their declared (insertion) order, at every level, so records nest
// in records. A map held inside a record goes through `asMap`, or is built as a `Json` and
// assigned (the conversion stores its keys in byte order), so that it is written sorted.
using Record = nlohmann::ordered_json;

// The object with its own keys in byte order (values untouched): a map for a record.
Record asMap(Record obj);

// Documents nested deeper than this are refused when parsed, so that nothing that reads or
// writes a value recurses without bound.
inline constexpr int kMaxJSONDepth = 512;

// Compact JSON text; `{}` when a value cannot be encoded (a non-finite number).
std::string mustJSON(const Json& v);
std::string mustJSON(const Record& v);
// Two-space indented form with the same escaping and number rules; `{}` on failure.
std::string mustJSONIndent(const Json& v);
// The indented text, or nothing when the value cannot be encoded: for files, which must
// never be replaced by a placeholder.
std::optional<std::string> encodeJSONIndent(const Json& v);
std::optional<std::string> encodeJSONIndent(const Record& v);
// mustJSON plus a line feed on standard output.
void writeJSON(const Json& v);
void writeJSON(const Record& v);
// A failure answer: {"error":code,"ok":false} with the keys of `more` among them (in byte
// order, as in every answer), written by writeJSON. Returns `status`, for a handler to end with.
int writeFailure(std::string_view code, Json more = Json::object(), int status = 1);

// An integer value within the signed 64-bit range (unsigned values included); nothing
// for other types and for larger unsigned values.
std::optional<int64_t> jsonInt64(const Json& v);

// Parses a JSON text; the error is the parser's description of the problem. Bytes that
// are not UTF-8 read as U+FFFD; nesting past kMaxJSONDepth is an error.
std::expected<Json, std::string> parseJSON(std::string_view text);

// The text with each byte that is not part of a UTF-8 sequence replaced by U+FFFD, as
// parseJSON reads it.
std::string toValidUTF8(std::string_view text);

// The length of the complete JSON object (valid, nested at most kMaxJSONDepth deep) that
// starts `text`, which may go on after it; nothing when no such object starts it. Bytes that
// are not UTF-8 make it invalid: repair them first with toValidUTF8.
std::optional<size_t> jsonObjectLength(std::string_view text);

// The value of the field `name` of an object: the key matched exactly or, failing that,
// without regard to letter case; null when absent or when `obj` is no object.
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
