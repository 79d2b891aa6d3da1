// Line-based readers for the "---" front matter of Markdown documents, scalar and list
// literal decoding, and a pattern counter. Nothing here reports an error: every failure
// reads as an empty value (or no list, or 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string extractFrontmatter(std::string_view text);
// A quoted value (JSON or backslash-escaped) made safe to stand in a front matter, which
// ends at the first "---" wherever it stands: every third hyphen of a run is written as
// the escape \u002d, which reads back as the hyphen.
std::string escapeFenceHyphens(std::string_view quoted);
// The same piece as a view into `text`: what stands between the opening "---" and the
// next "---", without the line feed that ends the opening line.
std::string_view frontmatterView(std::string_view text);
// Case-sensitive: the first line starting with key + ":"; its value through frontmatterScalar.
std::string findFrontmatterValue(const std::string& path, std::string_view key);
// The same lookup in a text already read.
std::string frontmatterValue(std::string_view text, std::string_view key);
// A value as the system's own documents hold it: trimmed; a complete JSON string literal
// decoded; otherwise every double quote stripped from both ends.
std::string frontmatterScalar(std::string_view raw);
// Case-insensitive (Unicode folding), indentation allowed; value through unquoteScalar.
std::string findFrontmatterValueCase(const std::string& path, std::string_view key);
std::string unquoteScalar(std::string_view text);
// A JSON array of strings; std::nullopt for empty text, null, or anything else.
std::optional<std::vector<std::string>> parseStringListLiteral(std::string_view text);
int64_t countMatches(std::string_view text, std::string_view pattern);
